# Helpers shared by the per-folder CMake files.

# tavorin_library(NAME [EXCLUDE file...] [DEPS lib...])
# One static library made of every .cpp of the current folder (new files are picked up on the next build),
# less the files named after EXCLUDE.
function(tavorin_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${name} PUBLIC TAVORIN_DEFAULT_DATA_DIR="${TAVORIN_DATA_DIR}")
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# tavorin_static_program(TARGET)
# Links a program wholly static and position-independent (static-pie): no dynamic loader runs when it
# starts, and the kernel still loads it at a random address. Unreferenced sections are dropped. The C
# library's link-time warnings about calls that load a module at run time (dlopen, getpwuid, getaddrinfo)
# are known and not shown; these programs keep the default linker for that (lld has no --no-warnings).
# Callers leave sanitizer and fuzzing builds out: their runtimes expect the defaults.
function(tavorin_static_program target)
  target_link_options(${target} PRIVATE -fuse-ld=bfd -static-pie -Wl,--gc-sections -Wl,-O1 -Wl,--no-warnings)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -fPIE)
endfunction()

# Compile settings of every test program and test support object. In a Release build the tests' own code
# compiles at -O1: the libraries and programs under test keep the build's -O3 and its assertions, while
# some two hundred test files, mostly gtest cases that each run once, compile in half the time. ccache
# caches a compile that uses the tests' precompiled header (below) only when told to overlook the header's
# time macros and definitions.
function(_tavorin_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
  if(CMAKE_CXX_COMPILER_LAUNCHER STREQUAL CCACHE_PROGRAM)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
                 env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  endif()
endfunction()

# Compile settings of test support objects: those of the test programs that link them.
function(_tavorin_test_objects target dir)
  _tavorin_test_compile_options(${target})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${dir})
  target_compile_definitions(${target} PRIVATE
    TEST_SOURCE_DIR="${dir}"
    TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    TAVORIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVORIN_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TAVORIN_DATA_DIR="${TAVORIN_DATA_DIR}")
endfunction()

# tavorin_tests(MODULE LIBS lib... [LABELS label...] [GUI name_test...] [TIMEOUT seconds])
# Every tests/<module>/*_test.cpp becomes its own test program; each test case runs in a process of its own
# with HOME, LANG and XOLRC set, from the module's working directory, where the program makes a folder of
# its own to work in, with a HOME of its own (TAVORIN_TEST_OWN_FOLDERS, tests/common/testfiles.cpp). LABELS
# are given to every test case (the display-side tests carry "gui", so that `ctest -L gui` or `-LE gui` picks
# them as a group). TIMEOUT (120 s unless given) only bounds a test that hangs; whole-site crawls in the
# sanitizer build on a busy machine need more. GUI names test programs (file names without ".cpp") of a mostly X-free module that
# need a display: they alone get the label "gui".
function(tavorin_tests module)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS;GUI" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  # The shared test support (tests/common) and the module's own (support/) are compiled once, as object
  # libraries whose objects every test program of the module links whole, instead of once per program.
  if(NOT TARGET test_common_objects)
    file(GLOB common CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/common/*.cpp)
    add_library(test_common_objects OBJECT ${common})
    _tavorin_test_objects(test_common_objects ${CMAKE_SOURCE_DIR}/tests/common base)
  endif()
  set(support $<TARGET_OBJECTS:test_common_objects>)
  # gtest's header and the standard headers most tests include are compiled once per build, into a
  # precompiled header that every test program reuses instead of parsing them again. Its target compiles
  # as the test programs do (position-independent executable code, gtest's definitions).
  if(NOT TARGET test_pch)
    add_library(test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
    set_target_properties(test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(test_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    _tavorin_test_compile_options(test_pch)
    target_link_libraries(test_pch PRIVATE GTest::gtest)
    target_precompile_headers(test_pch PRIVATE <gtest/gtest.h> <string> <vector> <map> <algorithm> <memory>
                              <functional> <sstream>)
  endif()
  file(GLOB own_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  if(own_support)
    add_library(${module}_support_objects OBJECT ${own_support})
    _tavorin_test_objects(${module}_support_objects ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_LIBS})
    list(APPEND support $<TARGET_OBJECTS:${module}_support_objects>)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/work)
  set(home ${CMAKE_CURRENT_BINARY_DIR}/home)
  file(MAKE_DIRECTORY ${work} ${home})
  foreach(t ${tests})
    get_filename_component(tname ${t} NAME_WE)
    set(exe ${module}_${tname})
    set(tlabels ${labels})
    if(tname IN_LIST ARG_GUI)
      set(tlabels LABELS gui)
    endif()
    add_executable(${exe} ${t} ${support})
    _tavorin_test_compile_options(${exe})
    target_precompile_headers(${exe} REUSE_FROM test_pch)
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock pthread)
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    # Tests drive the programs too: building a test builds them.
    foreach(program tavorin-engine tavorin qvpasswd idxforge mkbook sgmltok gui_probe reader_probe tocprobe viewprobe
                    layoutdump)
      if(TARGET ${program})
        add_dependencies(${exe} ${program})
      endif()
    endforeach()
    target_compile_definitions(${exe} PRIVATE
      TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
      TAVORIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      TAVORIN_BINARY_DIR="${CMAKE_BINARY_DIR}"
      TAVORIN_DATA_DIR="${TAVORIN_DATA_DIR}")
    # The test environment is set by running each test program through env(1): the ENVIRONMENT property
    # of discovered tests cannot carry a list.
    # The sanitizer options are part of it, so that `ctest` run by hand in a sanitizer build behaves as
    # `make test` does: the programs a test starts end by exit or exec without freeing everything.
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR
      "/usr/bin/env;HOME=${home};LANG=C;LC_ALL=;XOLRC=${home}/.xolrc;TAVORIN_TEST_OWN_FOLDERS=1;TAVORIN_BINARY_DIR=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${work}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${tlabels})
  endforeach()
endfunction()
