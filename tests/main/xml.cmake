# Tests of the XML wrapper and the launch descriptor.
movanta_add_test(tst_xmldocument SOURCES tst_xmldocument.cpp LIBS movanta2lib)
movanta_add_test(tst_ozlofile SOURCES tst_ozlofile.cpp LIBS movanta2lib)
target_compile_definitions(tst_ozlofile PRIVATE TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
