# The self-update against the real HTTP test server and product store, with
# fake_installer standing in for the package's installer program.
add_executable(fake_installer fake_installer.cpp)
target_link_libraries(fake_installer PRIVATE Qt6::Core)
target_compile_options(fake_installer PRIVATE ${MOVANTA_WARNINGS})
movanta_add_test(tst_updatecontroller SOURCES tst_updatecontroller.cpp installtestutil.h
  LIBS movanta2lib movanta2testpki TIMEOUT 600)
add_dependencies(tst_updatecontroller fake_installer movanta2-installer movanta2 sablo2Nm)
