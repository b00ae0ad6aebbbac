# The process launcher, with a fake product as the started program and a
# driver that runs the launcher in a process whose standard channels the test
# chooses.
movanta_add_test(tst_processlauncher SOURCES tst_processlauncher.cpp LIBS movanta2lib)

add_executable(fake_product fake_product.cpp)
target_link_libraries(fake_product PRIVATE Qt6::Core)
target_compile_options(fake_product PRIVATE ${MOVANTA_WARNINGS})

add_executable(processlauncher_driver processlauncher_driver.cpp)
target_link_libraries(processlauncher_driver PRIVATE movanta2lib)
target_compile_options(processlauncher_driver PRIVATE ${MOVANTA_WARNINGS})

add_dependencies(tst_processlauncher fake_product processlauncher_driver)
