# The trust benchmark (bench/trustbench.cpp): the whole check of a signed
# descriptor against its cryptographic floor. It signs its descriptor with the
# development PKI through the tests' signing helper.
add_executable(trustbench ${CMAKE_CURRENT_SOURCE_DIR}/trustbench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/testpki.h ${PROJECT_SOURCE_DIR}/tests/support/testpki.cpp)
target_include_directories(trustbench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(trustbench PRIVATE movanta2core)
target_compile_options(trustbench PRIVATE ${MOVANTA_WARNINGS})
movanta_use_dev_pki(trustbench)
