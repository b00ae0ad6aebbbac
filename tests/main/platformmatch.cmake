# The platform match once more on a machine that reports a 32-bit x86
# processor: setarch gives the test the personality of an i686 kernel.
find_program(MOVANTA_SETARCH_EXECUTABLE setarch)
if(MOVANTA_SETARCH_EXECUTABLE AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  add_test(NAME tst_platformmatch_i686 COMMAND ${MOVANTA_SETARCH_EXECUTABLE} i686 $<TARGET_FILE:tst_platformmatch>)
  set_tests_properties(tst_platformmatch_i686 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endif()
