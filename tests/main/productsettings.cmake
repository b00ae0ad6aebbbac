# The product settings page against the real product store, lock database,
# settings database and registry files; other launchers are lock_helper
# processes, the launcher that the page starts is launcher_standin.
movanta_add_test(tst_productsettings SOURCES tst_productsettings.cpp installtestutil.h repositorytestutil.h
  LIBS movanta2lib movanta2testpki Qt6::Sql)
add_dependencies(tst_productsettings lock_helper launcher_standin)
