# Installing, uninstalling and cleaning the product store against the real
# HTTP test server, lock database and files. Other launchers are real
# processes: install_helper installs a descriptor, lock_helper holds locks.
add_executable(install_helper install_helper.cpp)
target_link_libraries(install_helper PRIVATE movanta2lib)
target_compile_options(install_helper PRIVATE ${MOVANTA_WARNINGS})
movanta_add_test(tst_installation SOURCES tst_installation.cpp installtestutil.h repositorytestutil.h
  LIBS movanta2lib movanta2testpki Qt6::Sql TIMEOUT 600)
add_dependencies(tst_installation install_helper lock_helper)
movanta_add_test(tst_cleanup SOURCES tst_cleanup.cpp installtestutil.h repositorytestutil.h
  LIBS movanta2lib movanta2testpki Qt6::Sql)
add_dependencies(tst_cleanup lock_helper)
