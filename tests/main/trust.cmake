# Tests of descriptor trust: XML signatures, certificate chains, the
# publisher check and the trusted reading of online descriptors. They sign
# with the development PKI through xmlsec1 (tests/support/testpki.h).
movanta_add_test(tst_xmlsignature SOURCES tst_xmlsignature.cpp LIBS movanta2lib movanta2testpki Qt6::Network)
movanta_add_test(tst_certificateverifier SOURCES tst_certificateverifier.cpp LIBS movanta2lib movanta2testpki)
movanta_add_test(tst_publisher SOURCES tst_publisher.cpp LIBS movanta2lib)
movanta_add_test(tst_onlinedescriptor SOURCES tst_onlinedescriptor.cpp LIBS movanta2lib movanta2testpki)
