# The Debian package: scripts/package.sh (or `cpack -G DEB --config build/CPackConfig.cmake -B DIR`)
# makes parvalink_<version>_<arch>.deb from an existing build tree, without building it again.
# Included from the root CMakeLists.txt after cmake/install.cmake, whose installation it packs:
#
#   /usr/bin/parvalink, /usr/bin/parvalink-cli            stripped
#   /usr/lib/systemd/system/parvalink.service              ExecStart /usr/bin/parvalink, working
#                                                          directory /etc/parvalink; not enabled
#   /etc/parvalink/parvalink.toml, /etc/parvalink/src/<coin>/<coin>.toml
#                                                          conffiles, so an upgrade never overwrites
#                                                          a deployed secret; root:parvalink 0640
#   /usr/share/doc/parvalink/                              the documents, copyright, changelog.gz
#
# The package's parvalink.toml differs from the repository's in one setting: SignSecretFile names
# /etc/parvalink/sign_secret in place of a secret (packaging/signsecretfile.cmake, on the staged
# files). The maintainer scripts (packaging/debian) create the user and group parvalink, the state
# directory /var/lib/parvalink (0700) and that secret file (root:parvalink 0640, once);
# dpkg-shlibdeps works out the libraries' packages.
# docs/operations.md describes installing it.

# The version is the changelog's newest entry, so the two cannot disagree.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog changelogHead LIMIT_COUNT 1)
if(NOT changelogHead MATCHES "^parvalink \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/debian/changelog: the first line names no version: ${changelogHead}")
endif()
set(PARVALINK_PACKAGE_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)

# The conffiles are the samples, wherever install.cmake put them; a package needs them under /etc.
if(NOT PARVALINK_CONFDIR STREQUAL "/etc/parvalink")
  message(STATUS "Debian package not configured: the samples install to ${PARVALINK_CONFDIR}, not /etc/parvalink")
  return()
endif()
set(PARVALINK_CONFFILES "")
foreach(sample IN LISTS PARVALINK_SAMPLES)
  list(APPEND PARVALINK_CONFFILES "${PARVALINK_CONFDIR}/${sample}")
endforeach()
set(packagingDir ${PROJECT_BINARY_DIR}/packaging)
list(JOIN PARVALINK_CONFFILES "\n" conffileLines)
file(CONFIGURE OUTPUT ${packagingDir}/conffiles CONTENT "${conffileLines}\n")
list(JOIN PARVALINK_CONFFILES " " PARVALINK_CONFFILES)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/postinst.in ${packagingDir}/postinst @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/postrm.in ${packagingDir}/postrm @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/prerm ${packagingDir}/prerm COPYONLY)

# Debian wants the changelog compressed at the highest level and without a time stamp (-n), so
# that two builds of one source give the same bytes.
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
                OUTPUT_FILE ${packagingDir}/changelog.gz RESULT_VARIABLE gzipStatus)
if(NOT gzipStatus EQUAL 0)
  message(FATAL_ERROR "gzip of packaging/debian/changelog failed: ${gzipStatus}")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${packagingDir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/parvalink)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parvalink)
set(CPACK_PACKAGE_VERSION ${PARVALINK_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "parvalink developers <parvalink@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "signed JSON gateway to Bitcoin, Bitcoin Cash, Litecoin and Zcash wallets")
# Lines of the extended description stay under 80 columns, as Debian's tools show them unwrapped.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "parvalink answers signed JSON requests over HTTP on seven paths under"
  "/parvalink/ and turns each into wallet JSON-RPC calls on the coin's full node:"
  "receive addresses (Bitcoin ones derived from an extended public key),"
  "balances, sends paid at most once per request id, transaction listings, chain"
  "height, unspent outputs and raw transaction broadcasts."
  ""
  "This package installs the gateway, its command-line client parvalink-cli, a"
  "systemd unit and the sample configuration under /etc/parvalink. The unit is"
  "not enabled: set the daemons first. The request-signing secret is generated"
  "at installation into /etc/parvalink/sign_secret.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# adduser for the maintainer scripts; the libraries' packages come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${packagingDir}/conffiles ${packagingDir}/postinst ${packagingDir}/prerm ${packagingDir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/signsecretfile.cmake)
# Installed with DESTDIR and the prefix /usr, so that the unit written at install time names
# /usr/bin/parvalink, and the absolute /etc/parvalink lands inside the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The tests and their fixtures install nothing; the package holds the one default component.
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)

# Packs the built tree into a temporary directory, runs lintian, and checks the layout above. Not in
# a sanitizer tree: its binaries are not what a package ships.
if(PARVALINK_BUILD_TESTS AND NOT PARVALINK_SANITIZE)
  add_test(NAME package_test
           COMMAND ${PROJECT_SOURCE_DIR}/tests/package_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(package_test PROPERTIES TIMEOUT 300)
endif()
