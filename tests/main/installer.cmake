# The installer program run as a child process against package directories
# that the test builds, into the test's HOME; and its wizard on the offscreen
# platform. An earlier installation's launcher is played by a stand-in that
# records how it was run.
add_executable(launcher_standin launcher_standin.cpp)
target_link_libraries(launcher_standin PRIVATE Qt6::Core)
target_compile_options(launcher_standin PRIVATE ${MOVANTA_WARNINGS})

movanta_add_test(tst_installer SOURCES tst_installer.cpp packagetestutil.h LIBS movanta2lib TIMEOUT 600)
add_dependencies(tst_installer movanta2-installer movanta2 sablo2Nm launcher_standin)
