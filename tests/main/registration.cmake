# Browser host registration: manifests, registry keys and the browsers' own
# folders, in the test's HOME, ProgramData and all-users browser root. The
# manifests must name the real host program beside the test.
movanta_add_test(tst_registrationmanager SOURCES tst_registrationmanager.cpp LIBS movanta2lib)
add_dependencies(tst_registrationmanager sablo2Nm)
list(JOIN MOVANTA_CHROME_ALLOWED_ORIGINS "|" _movanta_test_chrome_origins)
target_compile_definitions(tst_registrationmanager PRIVATE
  TEST_NM_HOST_NAME="${MOVANTA_NM_HOST_NAME}"
  TEST_CHROME_EXTENSION_ORIGINS="${_movanta_test_chrome_origins}"
  TEST_FIREFOX_EXTENSION_ID="${MOVANTA_FIREFOX_EXTENSION_ID}")

# Update schedule settings in a real settings database.
movanta_add_test(tst_updatecheckermanager SOURCES tst_updatecheckermanager.cpp LIBS movanta2lib Qt6::Sql)
