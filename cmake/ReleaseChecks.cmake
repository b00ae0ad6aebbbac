# Settings that a release must not ship with, and what an installation holds.
#
# A Release (or MinSizeRel) build that still compiles in the development
# trust anchor, or enciphers proxy passwords with the key that is public in
# the sources, is warned about at configure time. Included by the top-level
# CMakeLists.txt after the programs' directories.
include_guard(GLOBAL)
include(GNUInstallDirs)

if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  if(MOVANTA_TRUST_ANCHOR_IS_DEV_ROOT)
    message(WARNING
      "This ${CMAKE_BUILD_TYPE} build trusts the development root CA (${MOVANTA_DEV_PKI_DIR}/root.pem), "
      "whose private key lies in the build tree: anyone with the build can sign descriptors that the "
      "launcher accepts. Set MOVANTA_TRUST_ANCHOR_PEM to the maker's root CA certificate for a release.")
  endif()
  if(MOVANTA_BROWSER_IDENTITY_IS_DEFAULT)
    message(WARNING
      "This ${CMAKE_BUILD_TYPE} build registers the native-messaging host for the development browser "
      "extensions. Set MOVANTA_CHROME_EXTENSION_ORIGINS and MOVANTA_FIREFOX_EXTENSION_ID (and "
      "MOVANTA_NM_HOST_NAME) to the maker's for a release.")
  endif()
  if(MOVANTA_PROXY_PASSWORD_KEY_IS_DEFAULT)
    message(WARNING
      "This ${CMAKE_BUILD_TYPE} build enciphers proxy passwords in network.xml with the default "
      "MOVANTA_PROXY_PASSWORD_KEY, which is public in the sources. Set the maker's key for a release.")
  endif()
  if(MOVANTA_UPDATE_REPOSITORY_HOSTS MATCHES "\\.invalid(/|;|$)")
    message(WARNING
      "This ${CMAKE_BUILD_TYPE} build looks for launcher updates on placeholder hosts "
      "(${MOVANTA_UPDATE_REPOSITORY_HOSTS}). Set MOVANTA_UPDATE_REPOSITORY_HOSTS to the maker's update "
      "repositories for a release.")
  endif()
  if(MOVANTA_DOCUMENTATION_HOST MATCHES "\\.invalid(:|$)")
    message(WARNING
      "This ${CMAKE_BUILD_TYPE} build links its licence agreement and user manual to a placeholder host "
      "(${MOVANTA_DOCUMENTATION_HOST}). Set MOVANTA_DOCUMENTATION_HOST and MOVANTA_USER_MANUAL_NUMBER to the "
      "maker's for a release.")
  endif()
endif()

# An installation holds the package's programs side by side, as the launcher
# expects and as the installer copies them; nothing of the build tree (the
# development PKI and its keys in particular) is ever installed.
install(TARGETS ${MOVANTA_PACKAGE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The licence texts of the about page, in "licenses" beside the launcher.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/licenses/ DESTINATION ${CMAKE_INSTALL_BINDIR}/licenses
        FILES_MATCHING PATTERN "*.txt")
