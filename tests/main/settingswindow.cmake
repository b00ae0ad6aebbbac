# The settings window and its general page, offscreen; one run of the real
# launcher under an X server (xvfb-run, driven by xdotool).
movanta_add_test(tst_settingswindow SOURCES tst_settingswindow.cpp repositorytestutil.h
  LIBS movanta2lib movanta2testpki Qt6::Sql)
add_dependencies(tst_settingswindow movanta2)
