# Update schedule settings in a real settings database.
movanta_add_test(tst_updatecheckermanager SOURCES tst_updatecheckermanager.cpp LIBS movanta2lib Qt6::Sql)
