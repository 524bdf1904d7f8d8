# Compiler settings shared by every target of ours.

if(QUENZA_SANITIZE)
  # No vptr check: the shell's program defines (and so exports) copies of
  # inline standard-library functions that WebKit's libraries also call, and
  # an instrumented copy runs the check on WebKit's objects, whose type
  # information it cannot see.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -g)
  add_link_options(-fsanitize=address,undefined)
endif()

if(CMAKE_BUILD_TYPE STREQUAL "Release" AND QUENZA_LTO AND NOT QUENZA_SANITIZE)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT _quenza_ipo OUTPUT _quenza_ipo_msg LANGUAGES CXX)
  if(_quenza_ipo)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-O3 -DNDEBUG")

# Warnings as errors on our own code only (third-party headers come in as SYSTEM).
function(quenza_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(QUENZA_SANITIZE)
    # GCC 12 reports false maybe-uninitialized warnings inside instrumented standard
    # headers (std::regex, std::function); the release build keeps the check.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# A GoogleTest executable registered with CTest.
#   quenza_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
function(quenza_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  quenza_target_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
