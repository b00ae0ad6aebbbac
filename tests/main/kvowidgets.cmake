movanta_add_test(tst_kvowidgets SOURCES tst_kvowidgets.cpp LIBS movanta2lib)
