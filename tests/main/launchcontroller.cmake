# Launches through the launch controller against the real HTTP test server,
# product store and lock database, with the fake product as the installed
# program and lock_helper as another launcher holding an install lock.
movanta_add_test(tst_launchcontroller SOURCES tst_launchcontroller.cpp installtestutil.h repositorytestutil.h
  LIBS movanta2lib movanta2testpki TIMEOUT 600)
add_dependencies(tst_launchcontroller fake_product lock_helper)
