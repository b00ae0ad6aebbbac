# The network and about pages of the settings window. The about page reads
# the licence texts that the build copies beside the programs; its helper
# shows the page in a folder of the test's own, with licence files missing.
# The translations are embedded for the page's texts in English and German.
movanta_add_test(tst_settingspages SOURCES tst_settingspages.cpp LIBS movanta2lib movanta2translations)
target_compile_definitions(tst_settingspages PRIVATE MOVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_executable(aboutpage_helper aboutpage_helper.cpp)
target_link_libraries(aboutpage_helper PRIVATE movanta2lib)
target_compile_options(aboutpage_helper PRIVATE ${MOVANTA_WARNINGS})
add_dependencies(tst_settingspages movanta2licenses aboutpage_helper)
