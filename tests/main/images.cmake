# The embedded images, checked against the image paths that the sources name:
# the test reads the source tree when it runs, so a new form or style sheet
# that names a missing image fails it without a rebuild of the test.
movanta_add_test(tst_images SOURCES tst_images.cpp LIBS movanta2lib Qt6::Svg)
target_compile_definitions(tst_images PRIVATE MOVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
