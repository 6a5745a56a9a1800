# Tests of the Windows build. GoogleTest is built from Debian's sources with
# the cross compiler. With an emulator (the x64 preset: wine64), ctest runs
# each test program under Wine, in a Wine prefix inside the build folder,
# never the user's.
set(OMBRINE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
if(NOT EXISTS ${OMBRINE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing at ${OMBRINE_GOOGLETEST_SOURCE}: run scripts/deps.sh windows")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${OMBRINE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest's own build names its targets GTest::gtest, GTest::gtest_main
# and GTest::gmock, as its installed package does on Linux.

set(OMBRINE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # Wine's background processes (wineserver and the services it starts) keep
  # whatever output they inherit open: started from a test, they would hold
  # ctest's pipe and stall every run. So Wine starts once, before the tests,
  # with its output sent to /dev/null, and stops after them.
  get_filename_component(_wine_dir ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
  add_test(NAME wine.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session.sh start ${_wine_dir} ${OMBRINE_WINEPREFIX})
  add_test(NAME wine.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-session.sh stop ${_wine_dir} ${OMBRINE_WINEPREFIX})
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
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
function(ombrine_gtest area)
  add_executable(test_${area} ${ARGN})
  target_link_libraries(test_${area} PRIVATE ombrine_testsupport GTest::gtest_main GTest::gmock)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    ombrine_windows_test(${area} test_${area})
  endif()
endfunction()

# A GUI test program under Wine: on a virtual X display, with a time limit
# (scripts/wine-gui.sh). It passes as a test program does above. SCREENSHOT,
# when not empty, is a BMP file the program writes, turned into a PNG beside it.
function(ombrine_windows_gui_test name target seconds screenshot)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-gui.sh ${_wine_dir} ${seconds}
    ${CMAKE_CURRENT_BINARY_DIR}/${name}.log $<TARGET_FILE:${target}> ${ARGN})
  math(EXPR _limit "${seconds} + 60")
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine
    RESOURCE_LOCK wine_registry
    ENVIRONMENT "WINEPREFIX=${OMBRINE_WINEPREFIX};OMBRINE_SCREENSHOT=${screenshot}"
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
    TIMEOUT ${_limit})
endfunction()
