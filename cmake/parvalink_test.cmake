# parvalink_test(<name> SOURCES <file>... [LIBRARIES <target>...] [USES <target>...]
#                [DEFINES <definition>...] [TIMEOUT <seconds>] [DISCOVERY_TIMEOUT <seconds>]
#                [ONE_PROCESS])
# A GoogleTest program and its CTest tests:
#   LIBRARIES  what it links beside GoogleTest's main;
#   USES       the programs it starts (parvalink, parvalink-cli), built before it;
#   DEFINES    its compile definitions (a program's path, a source folder);
#   TIMEOUT    each test's limit;
#   ONE_PROCESS  the whole program as one test rather than a test per case, for suites whose
#              set-up (a regtest daemon's start) costs seconds and is shared by all their cases.
function(parvalink_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ONE_PROCESS" "TIMEOUT;DISCOVERY_TIMEOUT" "SOURCES;LIBRARIES;USES;DEFINES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "parvalink_test(${name}): SOURCES needed, not understood: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${arg_SOURCES})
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
