# The launcher's translations: complete against the sources (the test runs
# lupdate over src/main when it runs), embedded in the programs, and shown by
# the real launcher in the stored language.
movanta_add_test(tst_translations SOURCES tst_translations.cpp LIBS movanta2lib movanta2translations)
target_compile_definitions(tst_translations PRIVATE
  MOVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  MOVANTA_LUPDATE="$<TARGET_FILE:Qt6::lupdate>")
add_dependencies(tst_translations movanta2)
