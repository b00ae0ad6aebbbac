# The archive extractor, on archives that the test builds with libzip.
movanta_add_test(tst_archiveextractor SOURCES tst_archiveextractor.cpp LIBS movanta2lib)
