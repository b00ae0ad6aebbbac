# Settings database and language selection.
movanta_add_test(tst_database SOURCES tst_database.cpp LIBS movanta2lib Qt6::Sql)
# Other launcher processes on the same database file.
add_executable(database_helper database_helper.cpp)
target_link_libraries(database_helper PRIVATE movanta2lib)
target_compile_options(database_helper PRIVATE ${MOVANTA_WARNINGS})
add_dependencies(tst_database database_helper)

# The language test brings small translations of its own, embedded under the
# resource paths that the launcher loads its translations from.
set(langtest_src ${CMAKE_CURRENT_SOURCE_DIR}/data-lang)
set(langtest_bin ${CMAKE_CURRENT_BINARY_DIR}/data-lang)
set(langtest_ts
  ${langtest_src}/movanta_en.ts
  ${langtest_src}/movanta_de.ts
  ${langtest_src}/qtbase_sk.ts
  ${langtest_src}/qtmoje_sk.ts
)
set_source_files_properties(${langtest_ts} PROPERTIES OUTPUT_LOCATION ${langtest_bin})
# The resource file names the compiled translations beside it.
configure_file(${langtest_src}/langtest.qrc ${langtest_bin}/langtest.qrc COPYONLY)
qt_add_resources(langtest_resources ${langtest_bin}/langtest.qrc)

movanta_add_test(tst_languagemanager SOURCES tst_languagemanager.cpp ${langtest_resources} LIBS movanta2lib)
qt_add_lrelease(tst_languagemanager TS_FILES ${langtest_ts} NO_GLOBAL_TARGET)
