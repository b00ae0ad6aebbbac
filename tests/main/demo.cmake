# The demonstration's product as published by demo/demopublish: trusted by
# the launcher and launched through the launch controller from the tests'
# HTTP server.
if(TARGET movanta2testpki)
  movanta_add_test(tst_demo SOURCES tst_demo.cpp LIBS movanta2lib movanta2demopublish TIMEOUT 600)
  add_dependencies(tst_demo movanta2-demo)
endif()
