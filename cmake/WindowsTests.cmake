# Tests of the Windows build. GoogleTest is built from Debian's sources with
# the cross compiler. With an emulator (the x64 preset: wine64; the x86 one:
# Wine's 32-bit loader), ctest runs each test program under Wine, in a Wine
# prefix inside the build folder, never the user's.
set(OMBRINE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
if(NOT EXISTS ${OMBRINE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing at ${OMBRINE_GOOGLETEST_SOURCE}: run scripts/deps.sh windows")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${OMBRINE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# How the tests' own code and GoogleTest are compiled (tests/CMakeLists.txt).
set(OMBRINE_TEST_CODE_OPTIONS -O1 -g1)
foreach(_gtest_target gtest gtest_main gmock gmock_main)
  target_compile_options(${_gtest_target} PRIVATE ${OMBRINE_TEST_CODE_OPTIONS})
endforeach()
# GoogleTest's own build names its targets GTest::gtest, GTest::gtest_main
# and GTest::gmock, as its installed package does on Linux.

set(OMBRINE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# Where a Wine process start is dear (the x86 preset: a 32-bit process may run
# under CPU emulation, about a minute per start), the areas that need no child
# process build into one test program, so that Wine starts once for all of
# them.
option(OMBRINE_WINDOWS_ONE_TEST_PROGRAM "Build the in-process test areas into one Windows test program" OFF)

if(OMBRINE_WINDOWS_ONE_TEST_PROGRAM)
  # That one program must also stay single-threaded. On Windows GoogleTest
  # starts a watcher thread the first time a thread touches its thread-local
  # state. Under qemu's user-mode emulation of a 32-bit process, the threads
  # share one descriptor table, so the thread block that the newest thread
  # sets (through %fs) becomes every thread's the next time %fs is loaded. The
  # main thread then waits on the watcher's wake-up pipe and never returns, in
  # whatever test it happens to be (seen in the registry update tests). No test
  # of these areas starts a thread, so GoogleTest's own locking is not needed.
  set_property(TARGET gtest APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS GTEST_IS_THREADSAFE=0)
  set_property(TARGET gtest APPEND PROPERTY COMPILE_DEFINITIONS GTEST_IS_THREADSAFE=0)
  target_compile_options(gtest PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/gtest_single_threaded_win.h)
endif()

# Everything the Windows tests run, and the programs that ship: what the test
# presets build (the benchmarks have presets of their own).
add_custom_target(ombrine_windows_tests)

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # Wine's background processes (wineserver and the services it starts) keep
  # whatever output they inherit open: started from a test, they would hold
  # ctest's pipe and stall every run. So Wine starts once, before the tests,
  # with its output sent to /dev/null, and stops after them.
  get_filename_component(_wine_dir ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
  add_test(NAME wine.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session.sh start ${_wine_dir} ${OMBRINE_WINEPREFIX})
  add_test(NAME wine.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session.sh stop ${_wine_dir} ${OMBRINE_WINEPREFIX})
  # Making the prefix the first time on a machine whose kernel runs no 32-bit
  # program takes minutes of CPU emulation (scripts/wine-session.sh).
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 1800)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
  # After them all: no test left a folder in the prefix's temporary folder.
  add_test(NAME wine.nothing_left COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session.sh left ${_wine_dir} ${OMBRINE_WINEPREFIX})
  set_tests_properties(wine.nothing_left PROPERTIES FIXTURES_CLEANUP wine DEPENDS wine.stop TIMEOUT 60)
endif()

# A test program run under Wine. It passes only when it printed GoogleTest's
# own line of success for at least one test: a program that Wine could not
# run at all may exit with status 0 and print nothing. The tests share one
# Wine prefix and its registry, so they run one at a time.
function(ombrine_windows_test name target)
  add_test(NAME ${name} COMMAND ${target} ${ARGN})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine
    RESOURCE_LOCK wine_registry
    ENVIRONMENT "WINEPREFIX=${OMBRINE_WINEPREFIX};WINEDEBUG=-all"
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
    TIMEOUT 300)
endfunction()

# One GoogleTest program per area, as on Linux; ctest names carry the area.
# In the one-program build an area is an object library instead, and
# ombrine_windows_test_program links the areas it is given into one program.
function(ombrine_gtest area)
  if(OMBRINE_WINDOWS_ONE_TEST_PROGRAM)
    add_library(test_${area} OBJECT EXCLUDE_FROM_ALL ${ARGN})
    target_link_libraries(test_${area} PRIVATE ombrine_testsupport GTest::gtest GTest::gmock)
    return()
  endif()
  add_executable(test_${area} ${ARGN})
  target_link_libraries(test_${area} PRIVATE ombrine_testsupport GTest::gtest_main GTest::gmock)
  add_dependencies(ombrine_windows_tests test_${area})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    ombrine_windows_test(${area} test_${area})
  endif()
endfunction()

# The one test program of the given areas (object libraries of ombrine_gtest):
#   ombrine_windows_test_program(NAME AREAS area... [LEAVE_OUT test...])
# LEAVE_OUT names whole tests (Suite.Name) that this program does not run:
# each one runs in the x64 build, and the caller says why beside the list.
function(ombrine_windows_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "AREAS;LEAVE_OUT")
  # The areas' objects make the program; CMake wants one source of its own.
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp CONTENT "// The areas' tests: see ${name}'s object libraries.\n")
  add_executable(${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  foreach(area ${_arg_AREAS})
    target_link_libraries(${name} PRIVATE test_${area})
    get_target_property(_deps test_${area} MANUALLY_ADDED_DEPENDENCIES)
    if(_deps)
      add_dependencies(${name} ${_deps})
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ombrine_testsupport GTest::gtest_main GTest::gmock)
  add_dependencies(ombrine_windows_tests ${name})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    if(_arg_LEAVE_OUT)
      list(JOIN _arg_LEAVE_OUT ":" _left_out)
      ombrine_windows_test(${name} ${name} --gtest_filter=-${_left_out})
    else()
      ombrine_windows_test(${name} ${name})
    endif()
    # Several areas' tests, possibly under CPU emulation.
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500)
  endif()
endfunction()

# A GUI test program under Wine: on a virtual X display, with a time limit
# (scripts/wine-gui.sh). It passes as a test program does above. SCREENSHOT,
# when not empty, is a BMP file the program writes, turned into a PNG beside it.
function(ombrine_windows_gui_test name target seconds screenshot)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-gui.sh ${_wine_dir} ${seconds}
    ${CMAKE_CURRENT_BINARY_DIR}/${name}.log $<TARGET_FILE:${target}> ${ARGN})
  add_dependencies(ombrine_windows_tests ${target})
  math(EXPR _limit "${seconds} + 60")
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine
    RESOURCE_LOCK wine_registry
    ENVIRONMENT "WINEPREFIX=${OMBRINE_WINEPREFIX};OMBRINE_SCREENSHOT=${screenshot}"
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
    TIMEOUT ${_limit})
endfunction()

# The ANSI code pages the Windows tables run in again beside the system's
# (Windows-1252 here), each given to a Wine process by the locale in LANG and
# LC_ALL (scripts/deps.sh generates them): 932, double-byte, whose second
# bytes may be "\", "[" or "]", and 1251, another single-byte one.
set(OMBRINE_CODE_PAGE_LOCALES 932=ja_JP.UTF-8 1251=ru_RU.UTF-8)

# Runs the test program TARGET again in each of those code pages, as
# NAME.cpNNN, with the GoogleTest filter FILTER: the rows that hold in every
# code page (rows written for Windows-1252 alone are left out). Where a Wine
# process start is dear (the one-program build) it runs in 932 alone. Each
# run checks that its process has the code page it asked for
# (AnsiCodePage.IsTheOneTheRunAsksFor, in every test program).
function(ombrine_windows_code_page_tests name target filter)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  foreach(pair ${OMBRINE_CODE_PAGE_LOCALES})
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 code_page)
    list(GET pair 1 locale)
    if(OMBRINE_WINDOWS_ONE_TEST_PROGRAM AND NOT code_page STREQUAL "932")
      continue()
    endif()
    ombrine_windows_test(${name}.cp${code_page} ${target} --gtest_filter=${filter})
    set_property(TEST ${name}.cp${code_page} APPEND PROPERTY ENVIRONMENT
      LANG=${locale} LC_ALL=${locale} OMBRINE_ANSI_CODE_PAGE=${code_page})
  endforeach()
endfunction()
