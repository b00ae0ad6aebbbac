# The offline descriptor files, the product store with its lookups and the
# descriptor repository with its HTTP cache. Other launchers are real
# processes: lock_helper on the lock database, repo_helper on the HTTP cache.
movanta_add_test(tst_offlinedescriptor SOURCES tst_offlinedescriptor.cpp repositorytestutil.h
  LIBS movanta2lib movanta2testpki)
add_dependencies(tst_offlinedescriptor lock_helper)
movanta_add_test(tst_installationmanager SOURCES tst_installationmanager.cpp repositorytestutil.h
  LIBS movanta2lib movanta2testpki)
add_dependencies(tst_installationmanager lock_helper)
add_executable(repo_helper repo_helper.cpp)
target_link_libraries(repo_helper PRIVATE movanta2lib)
target_compile_options(repo_helper PRIVATE ${MOVANTA_WARNINGS})
movanta_add_test(tst_ozlomanager SOURCES tst_ozlomanager.cpp repositorytestutil.h
  LIBS movanta2lib movanta2testpki Qt6::Sql)
add_dependencies(tst_ozlomanager repo_helper)
