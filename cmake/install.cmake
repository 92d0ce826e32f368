# Installation layout: `cmake --install build` (prefix /usr/local unless CMAKE_INSTALL_PREFIX says
# otherwise). Included from the root CMakeLists.txt after the parvalink and parvalink-cli targets.
#
#   bin/parvalink, bin/parvalink-cli
#   ${CMAKE_INSTALL_SYSCONFDIR}/parvalink/ (default /etc/parvalink): parvalink.toml and
#       src/<coin>/<coin>.toml — the coin files keep their src/<coin>/ layout because the gateway
#       reads them relative to its working directory, which the systemd unit sets to this directory
#   share/doc/parvalink/           api.md, openapi.yaml, configuration.md, operations.md (and from
#                                  cmake/package.cmake the copyright and changelog.gz a Debian
#                                  package needs); examples/prometheus/ the alert rules and scrape
#                                  configuration of contrib/prometheus
#   lib/systemd/system/parvalink.service (systemd also searches /usr/local/lib/systemd/system), with
#       the installation prefix in place of the /usr/local that contrib/systemd/parvalink.service names
#
# Sample configuration files are installed only when absent, so an upgrade never overwrites a
# deployed secret or daemon password.

# The unit reads /etc/parvalink; GNUInstallDirs alone would choose /usr/local/etc for the default
# prefix, and /usr/etc here for /usr. Stage packages with DESTDIR (an absolute directory ignores
# --prefix).
if(NOT DEFINED CMAKE_INSTALL_SYSCONFDIR AND CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?$")
  set(CMAKE_INSTALL_SYSCONFDIR /etc CACHE PATH "read-only single-machine data (parvalink: <this>/parvalink)")
endif()
include(GNUInstallDirs)

install(TARGETS parvalink parvalink-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Worked out at install time so that `cmake --install --prefix` applies to a relative directory.
if(IS_ABSOLUTE "${CMAKE_INSTALL_SYSCONFDIR}")
  set(PARVALINK_CONFDIR "${CMAKE_INSTALL_SYSCONFDIR}/parvalink")
else()
  set(PARVALINK_CONFDIR "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}/parvalink")
endif()
set(PARVALINK_SAMPLES
    parvalink.toml
    src/bitcoin/bitcoin.toml
    src/bucash/bucash.toml
    src/lite/lite.toml
    src/zcash/zcash.toml)
foreach(sample IN LISTS PARVALINK_SAMPLES)
  get_filename_component(sampleDir "${sample}" DIRECTORY)
  install(CODE "
    set(target \"\$ENV{DESTDIR}${PARVALINK_CONFDIR}/${sample}\")
    if(EXISTS \"\${target}\")
      message(STATUS \"Keeping existing: \${target}\")
    else()
      file(INSTALL \"${PROJECT_SOURCE_DIR}/${sample}\" DESTINATION \"${PARVALINK_CONFDIR}/${sampleDir}\"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
    endif()")
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/docs/api.md ${PROJECT_SOURCE_DIR}/docs/openapi.yaml
              ${PROJECT_SOURCE_DIR}/docs/configuration.md ${PROJECT_SOURCE_DIR}/docs/operations.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/parvalink)
# The Prometheus alert rules and scrape configuration, as examples to copy (docs/operations.md).
install(FILES ${PROJECT_SOURCE_DIR}/contrib/prometheus/alerts.yml ${PROJECT_SOURCE_DIR}/contrib/prometheus/prometheus.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/parvalink/examples/prometheus)
# The unit names the programs and documents by absolute paths: written at install time, when the
# prefix (`--prefix`, or a package's) is known.
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/contrib/systemd/parvalink.service\" unit)
  string(REPLACE \"/usr/local/\" \"\${CMAKE_INSTALL_PREFIX}/\" unit \"\${unit}\")
  string(MD5 prefixKey \"\${CMAKE_INSTALL_PREFIX}\")
  set(staged \"${PROJECT_BINARY_DIR}/install-staging/\${prefixKey}/parvalink.service\")
  file(WRITE \"\${staged}\" \"\${unit}\")
  file(INSTALL \"\${staged}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)")
