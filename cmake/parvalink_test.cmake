# parvalink_test(<name> SOURCES <file>... [LIBRARIES <target>...] [USES <target>...]
#                [DEFINES <definition>...] [TIMEOUT <seconds>] [DISCOVERY_TIMEOUT <seconds>]
#                [ONE_PROCESS] [REGTEST])
# A GoogleTest program and its CTest tests:
#   LIBRARIES  what it links beside GoogleTest's main;
#   USES       the programs it starts (parvalink, parvalink-cli), built before it;
#   DEFINES    its compile definitions (a program's path, a source folder);
#   TIMEOUT    each test's limit;
#   ONE_PROCESS  the whole program as one test rather than a test per case, for suites whose
#              set-up (a regtest daemon's start) costs seconds and is shared by all their cases.
#   REGTEST    a suite against the real regtest litecoind: left out of a sanitizer tree (unless
#              PARVALINK_SANITIZE_REGTEST is on), where the same gateway code runs under the
#              fake-daemon tests, and the real daemon's time would be most of that tree's.
# The program is test code (parvalink_test_code below).
option(PARVALINK_SANITIZE_REGTEST "build and run the regtest suites in a sanitizer tree too" OFF)

function(parvalink_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ONE_PROCESS;REGTEST" "TIMEOUT;DISCOVERY_TIMEOUT" "SOURCES;LIBRARIES;USES;DEFINES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "parvalink_test(${name}): SOURCES needed, not understood: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_REGTEST AND PARVALINK_SANITIZE AND NOT PARVALINK_SANITIZE_REGTEST)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  parvalink_test_code(${name})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  if(arg_DEFINES)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINES})
  endif()
  if(arg_USES)
    add_dependencies(${name} ${arg_USES})
  endif()
  if(arg_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    if(arg_TIMEOUT)
      set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
  else()
    set(discovery "")
    if(arg_DISCOVERY_TIMEOUT)
      list(APPEND discovery DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT})
    endif()
    if(arg_TIMEOUT)
      list(APPEND discovery PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
    gtest_discover_tests(${name} ${discovery})
  endif()
endfunction()

# Marks targets as test code: in an optimised tree they are compiled at -O1 with a precompiled
# header of their own that holds GoogleTest too (precompiled_boost.cmake). Tests and their
# fixtures are most of what the test command compiles, and -O2 buys them nothing a test needs.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  set(PARVALINK_TEST_OPTIMIZE -O1)
else()
  set(PARVALINK_TEST_OPTIMIZE "")
endif()
function(parvalink_test_code)
  foreach(target ${ARGN})
    set_property(TARGET ${target} PROPERTY PARVALINK_TEST_CODE ON)
    target_compile_options(${target} PRIVATE ${PARVALINK_TEST_OPTIMIZE})
    # GoogleTest's compile settings, for fixtures that do not link it, so that one header serves all.
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()
