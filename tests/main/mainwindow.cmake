# The main window driving real launches and update checks against the HTTP
# test server (and tinyproxy), with the fake product as the started program.
movanta_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp installtestutil.h
  LIBS movanta2lib movanta2testpki TIMEOUT 600)
add_dependencies(tst_mainwindow fake_product)
