# Whole launches through the launcher program on an X server of the test's
# own (Xvfb), answered with xdotool as a user answers them; skipped when
# Xvfb or xdotool is missing.
movanta_add_test(tst_xvfblaunch SOURCES tst_xvfblaunch.cpp installtestutil.h
  LIBS movanta2lib movanta2testpki TIMEOUT 900)
add_dependencies(tst_xvfblaunch movanta2 fake_product)
