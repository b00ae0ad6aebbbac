# The lock database, tested across real processes: lock_helper takes and
# releases locks on commands from the test.
movanta_add_test(tst_lockmanager SOURCES tst_lockmanager.cpp LIBS movanta2lib TIMEOUT 300)
add_executable(lock_helper lock_helper.cpp)
target_link_libraries(lock_helper PRIVATE movanta2lib)
target_compile_options(lock_helper PRIVATE ${MOVANTA_WARNINGS})
add_dependencies(tst_lockmanager lock_helper)
