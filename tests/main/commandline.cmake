# The launcher program's command line: exit codes, product arguments,
# registration and language options, run as child processes against the
# real HTTP test server with the fake product installed.
movanta_add_test(tst_commandline SOURCES tst_commandline.cpp installtestutil.h
  LIBS movanta2lib movanta2testpki TIMEOUT 600)
add_dependencies(tst_commandline movanta2 fake_product)
