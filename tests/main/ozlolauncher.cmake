# The product launcher: descriptor chains, installation and the started
# product's command line and environment, with signed descriptors on the HTTP
# test server, pre-registered products and the fake product as the program.
movanta_add_test(tst_ozlolauncher SOURCES tst_ozlolauncher.cpp installtestutil.h repositorytestutil.h
  LIBS movanta2lib movanta2testpki Qt6::Sql TIMEOUT 600)
add_dependencies(tst_ozlolauncher fake_product)
