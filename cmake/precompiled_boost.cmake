# One precompiled header of the Boost.Asio and Beast headers, shared by every C++ target of the
# tree. Half of the translation units include them, and parsing them is a large share of the time
# those take to compile (bench/RESULTS.md); on a small machine the test command's builds are mostly this. The header holds
# only third-party and standard headers, so a target's own definitions and include paths do not
# affect it.
option(PARVALINK_PCH "compile the Asio and Beast headers once for the whole tree" ON)

function(parvalink_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    parvalink_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Call once, after every target is defined.
function(parvalink_share_precompiled_boost)
  if(NOT PARVALINK_PCH)
    return()
  endif()
  # With libstdc++'s headers precompiled, g++ 12 no longer treats their inlined string copies as
  # system code and reports its known false bounds warnings (GCC bug 105651 and its kin) on plain
  # string concatenations all over the tree.
  set(quiet "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set(quiet -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
  set(headers
    <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
    <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
    <boost/beast/core.hpp> <boost/beast/http.hpp>)
  add_library(parvalink_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled_boost.cpp)
  target_link_libraries(parvalink_pch PRIVATE Boost::headers)
  target_compile_options(parvalink_pch PRIVATE ${quiet})
  target_precompile_headers(parvalink_pch PRIVATE ${headers})
  # Test code (parvalink_test_code) has a header of its own, compiled as the tests are: a header
  # is only used by translation units compiled with its optimisation level, and GoogleTest's
  # headers are in nearly every test.
  if(PARVALINK_BUILD_TESTS)
    add_library(parvalink_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled_boost.cpp)
    target_link_libraries(parvalink_test_pch PRIVATE Boost::headers GTest::gtest)
    target_compile_options(parvalink_test_pch PRIVATE ${quiet} ${PARVALINK_TEST_OPTIMIZE})
    target_precompile_headers(parvalink_test_pch PRIVATE ${headers} <gtest/gtest.h>)
  endif()
  parvalink_targets_under(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(t MATCHES "^parvalink(_test)?_pch$" OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$")
      continue()
    endif()
    # Targets that include no Boost header (the client and the libraries it links) take none:
    # a forced header would put Asio's statics into a client that is built without Boost.
    get_target_property(boost_free ${t} PARVALINK_BOOST_FREE)
    if(boost_free)
      continue()
    endif()
    get_target_property(test_code ${t} PARVALINK_TEST_CODE)
    if(test_code)
      target_precompile_headers(${t} REUSE_FROM parvalink_test_pch)
    else()
      target_precompile_headers(${t} REUSE_FROM parvalink_pch)
    endif()
    target_compile_options(${t} PRIVATE ${quiet})
  endforeach()
endfunction()
