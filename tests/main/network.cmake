# Network settings, proxy selection and the download manager, against the
# tests' own HTTP server and a tinyproxy of their own.
movanta_add_test(tst_networkmanager SOURCES tst_networkmanager.cpp LIBS movanta2lib)
# The test enciphers with openssl and the build's key to check interoperation.
target_compile_definitions(tst_networkmanager PRIVATE PROXY_PASSWORD_KEY="${MOVANTA_PROXY_PASSWORD_KEY}")
movanta_add_test(tst_downloadmanager SOURCES tst_downloadmanager.cpp testprompter.h LIBS movanta2lib)
movanta_add_test(tst_networkproxyfactory SOURCES tst_networkproxyfactory.cpp testprompter.h LIBS movanta2lib)
