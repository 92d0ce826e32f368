# Debian's build flags with every hardening feature (dpkg-buildflags, hardening=+all): fortified
# libc calls, the stack protector, format checks, PIE, and a read-only relocation table bound at
# start (relro, bind-now), as Debian builds its own packages and lintian expects of a package. On
# by default wherever dpkg-buildflags is, so that the tree the tests pack is the one a package
# ships; off in a sanitizer or fuzz tree (PARVALINK_SANITIZE, PARVALINK_FUZZ, or -fsanitize in
# CMAKE_CXX_FLAGS as scripts/tsan.sh passes it), whose checks replace them. The optimisation and
# debug levels stay the build type's: the flags go before CMAKE_CXX_FLAGS_<type>, whose -O and -g
# come later and win. Included from the root CMakeLists.txt before any target.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(dpkgDefault OFF)
if(DPKG_BUILDFLAGS AND NOT PARVALINK_SANITIZE AND NOT PARVALINK_FUZZ AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(dpkgDefault ON)
endif()
option(PARVALINK_DPKG_BUILDFLAGS "compile and link with dpkg-buildflags' flags (hardening=+all), as the package is" ${dpkgDefault})
if(NOT PARVALINK_DPKG_BUILDFLAGS)
  return()
endif()
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "PARVALINK_DPKG_BUILDFLAGS is on but dpkg-buildflags is not installed (package dpkg-dev)")
endif()

# CPPFLAGS and CXXFLAGS both go to every compile; -ffile-prefix-map maps the source directory,
# hence the working directory.
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE dpkg${kind} OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE dpkgStatus)
  if(NOT dpkgStatus EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${dpkgStatus}")
  endif()
endforeach()
set(CMAKE_CXX_FLAGS "${dpkgCPPFLAGS} ${dpkgCXXFLAGS} ${CMAKE_CXX_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS "${dpkgLDFLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS "${dpkgLDFLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")
message(STATUS "dpkg-buildflags: ${dpkgCPPFLAGS} ${dpkgCXXFLAGS} | ${dpkgLDFLAGS}")
