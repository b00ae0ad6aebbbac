# Installs the build into a fresh prefix and checks what lands there: the
# programs, and no private key in any file.
# Run as a script: cmake -DBUILD_DIR=<build> -DPREFIX=<empty dir> -DPROGRAMS=<a;b> -P CheckInstallTree.cmake

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

foreach(program IN LISTS PROGRAMS)
  if(NOT EXISTS "${PREFIX}/bin/${program}")
    message(FATAL_ERROR "${program} is missing from the installation in ${PREFIX}")
  endif()
endforeach()

# The about page's licence texts lie beside the launcher, as in the build.
file(GLOB built_licenses RELATIVE "${BUILD_DIR}/bin/licenses" "${BUILD_DIR}/bin/licenses/*.txt")
file(GLOB installed_licenses RELATIVE "${PREFIX}/bin/licenses" "${PREFIX}/bin/licenses/*.txt")
if(NOT built_licenses OR NOT built_licenses STREQUAL installed_licenses)
  message(FATAL_ERROR "The licence texts in ${PREFIX}/bin/licenses (${installed_licenses}) are not those of the "
                      "build (${built_licenses})")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false "${PREFIX}/*")
set(found "")
foreach(path IN LISTS installed)
  if(path MATCHES "\\.key$")
    list(APPEND found "${path} (a key file)")
    continue()
  endif()
  file(STRINGS "${path}" lines REGEX "-----BEGIN ([A-Z0-9 ]+ )?PRIVATE KEY-----" LIMIT_COUNT 1)
  if(lines)
    list(APPEND found "${path} (holds a PEM private key)")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "Private keys in the installation:\n  ${text}")
endif()
list(LENGTH installed count)
message(STATUS "${count} files installed, no private key among them")
file(REMOVE_RECURSE "${PREFIX}")
