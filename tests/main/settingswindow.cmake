# The settings window and its general page, offscreen; one run of the real
# launcher under an X server of its own (Xvfb, driven by xdotool); another
# launcher holding the lock database is lock_helper.
movanta_add_test(tst_settingswindow SOURCES tst_settingswindow.cpp repositorytestutil.h
  LIBS movanta2lib movanta2testpki Qt6::Sql)
add_dependencies(tst_settingswindow movanta2 lock_helper)
