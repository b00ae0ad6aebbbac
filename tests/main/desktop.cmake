# Desktop integration: desktop entries in the test's own XDG folders, checked
# with desktop-file-validate, and class registrations in the registry layer.
movanta_add_test(tst_desktopintegration SOURCES tst_desktopintegration.cpp repositorytestutil.h
  LIBS movanta2lib movanta2testpki)
