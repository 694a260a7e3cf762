# Helpers shared by the subsystem folders.

# Includes every direct subfolder of the current folder that has a CMakeLists.txt.
function(panoview_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The compile options of every test program's own code.
function(panoview_test_options target)
  if(PANOVIEW_SANITIZE)
    # A test program's own code is mostly large test bodies of assertion
    # macros, which the sanitizers' instrumentation makes slow to optimise;
    # unoptimised it builds in about half the time and runs about as fast,
    # since the work under test happens in the (optimised) libraries.
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# The headers every test program's sources start from, compiled once for
# all of them: parsing GoogleTest alone took about half of a typical test
# file's compile time, and Qt's widget headers as much again. Programs that
# use Qt are compiled with other options, so they share a second set.
# Each set is made by an empty program linked like its tests, so that the
# headers are compiled with exactly their options.
function(panoview_test_headers)
  if(PANOVIEW_FUZZ)
    return()
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/test_headers.cpp "")
  set(common <gtest/gtest.h> <algorithm> <array> <cstdint> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <sstream> <string> <thread> <vector>)
  add_executable(panoview-test-headers ${CMAKE_CURRENT_BINARY_DIR}/test_headers.cpp)
  target_link_libraries(panoview-test-headers PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  panoview_test_options(panoview-test-headers)
  target_precompile_headers(panoview-test-headers PRIVATE ${common})
  add_executable(panoview-qt-test-headers ${CMAKE_CURRENT_BINARY_DIR}/test_headers.cpp)
  target_link_libraries(panoview-qt-test-headers PRIVATE panoview-platform
    GTest::gtest GTest::gtest_main GTest::gmock)
  panoview_test_options(panoview-qt-test-headers)
  target_precompile_headers(panoview-qt-test-headers PRIVATE ${common}
    <QApplication> <QDir> <QFile> <QFileInfo> <QImage> <QLabel> <QPushButton> <QString> <QWidget>)
endfunction()

# Whether any of the libraries, or what they link in turn, is a Qt module.
function(panoview_links_qt out)
  set(found FALSE)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending lib)
    if(lib IN_LIST seen OR NOT TARGET ${lib})
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib MATCHES "^Qt6?::")
      set(found TRUE)
      break()
    endif()
    get_target_property(type ${lib} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${lib} LINK_LIBRARIES)
      if(direct)
        list(APPEND pending ${direct})
      endif()
    endif()
    get_target_property(usage ${lib} INTERFACE_LINK_LIBRARIES)
    if(usage)
      list(APPEND pending ${usage})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# panoview_test(NAME [XVFB] [COST c] SOURCES... LIBS... LABELS...)
# Builds one GoogleTest program and registers it with ctest under the labels.
# COST (about its processor-seconds) makes a parallel ctest start it before
# cheaper ones on a fresh tree, where ctest has no timings of its own yet, so
# that the longest programs do not run alone at the end.
# With XVFB it runs under a private X server (cmake/run-with-xvfb).
# The program runs with the build's bin folder on PATH and PANOVIEW_BIN set,
# so tests can call our tools and the peers by name.
function(panoview_test name)
  cmake_parse_arguments(T "XVFB" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(PANOVIEW_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  panoview_test_options(${name})
  # Its precompiled headers are chosen once every library is defined
  # (panoview_aggregate_targets): what it links may come from later folders.
  set_property(GLOBAL APPEND PROPERTY PANOVIEW_TESTS ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_XVFB)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-with-xvfb $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(PANOVIEW_SANITIZE)
    # The sanitizers make a program two to four times slower; its time limit
    # stays a guard against hangs, not a bar a slow machine trips over.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  if("unit" IN_LIST T_LABELS OR "leak" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY PANOVIEW_UNIT_TESTS ${name})
  endif()
  # The tests of the application and its platform layer also carry the label
  # "app", so that the sanitizer run can take all of them (gui and
  # integration ones too).
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/tests/app/" in_app)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/tests/platform/" in_platform)
  if(in_app EQUAL 0 OR in_platform EQUAL 0)
    list(APPEND T_LABELS app)
    set_property(GLOBAL APPEND PROPERTY PANOVIEW_APP_TESTS ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "PANOVIEW_BIN=${CMAKE_BINARY_DIR}/bin;PANOVIEW_SOURCE=${CMAKE_SOURCE_DIR};PATH=${CMAKE_BINARY_DIR}/bin:$ENV{PATH}")
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# panoview_memory_label(VAR PLAIN_LABEL): the label of a test that checks
# memory of whole runs: "leak" in the sanitizer build (run by
# scripts/sanitize under LeakSanitizer), PLAIN_LABEL otherwise (valgrind).
function(panoview_memory_label var plain)
  if(PANOVIEW_SANITIZE)
    set(${var} leak PARENT_SCOPE)
  else()
    set(${var} ${plain} PARENT_SCOPE)
  endif()
endfunction()

# panoview_gui_test(NAME SOURCES... LIBS... [TIMEOUT s]): a test of windows
# drawn with OpenGL, run under a private Xvfb server with Qt's xcb platform
# and labelled gui. Its programs use the Qt test main (panoview-qttest).
function(panoview_gui_test name)
  panoview_test(${name} XVFB LABELS gui ${ARGN})
endfunction()

# panoview_fuzzer(NAME SOURCES... LIBS... [DICT file]): a libFuzzer target,
# built only with PANOVIEW_FUZZ or in a clang sanitizer build. Its
# dictionary (a file of the format's tokens, relative to the calling folder)
# is copied to fuzz-dicts/NAME.dict in the build tree, where the fuzz
# scripts look.
# Every target runs its input function inside the per-input budget of heap
# and processor time of tests/support/fuzz_budget.cpp: the linker's --wrap
# sends libFuzzer's calls of LLVMFuzzerTestOneInput through it.
function(panoview_fuzzer name)
  cmake_parse_arguments(F "" "DICT" "SOURCES;LIBS" ${ARGN})
  if(PANOVIEW_FUZZ_TARGETS)
    if(F_DICT)
      configure_file(${F_DICT} ${CMAKE_BINARY_DIR}/fuzz-dicts/${name}.dict COPYONLY)
    endif()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_budget.cpp)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer -Wl,--wrap=LLVMFuzzerTestOneInput)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set_property(GLOBAL APPEND PROPERTY PANOVIEW_FUZZERS ${name})
  endif()
endfunction()

# panoview_library(NAME [LIBS...]): the one static library of a subsystem
# folder. Its sources come from the concern sub-folders, each of which calls
# panoview_sources(NAME) in its own CMakeLists.txt. Public headers sit at the
# subsystem's root; includes are written from the project root
# ("photo/jpeg_codec.h").
function(panoview_library name)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  file(GLOB root_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${root_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # The standard headers nearly every source starts from, compiled once per
  # library: parsing them took more than half of a typical source's compile.
  # Sources with compile options of their own (instruction sets) cannot use
  # them and parse their headers as before (panoview_aggregate_targets).
  target_precompile_headers(${name} PRIVATE
    <algorithm> <array> <atomic> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <memory> <mutex> <new> <span> <string> <thread> <vector>)
  set_property(GLOBAL APPEND PROPERTY PANOVIEW_LIBRARIES ${name})
  if(L_LIBS)
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  endif()
endfunction()

# panoview_sources(TARGET): adds the current folder's .cpp files to TARGET,
# then descends into sub-folders that have a CMakeLists.txt.
function(panoview_sources target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    target_sources(${target} PRIVATE ${sources})
  endif()
  panoview_add_subfolders()
endfunction()

# The executables defined in a folder and its sub-folders.
function(panoview_executables_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    panoview_executables_in(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Aggregate targets, so that a build for one purpose compiles only what it
# runs: panoview-fuzzers (every libFuzzer target), panoview-unit-tests (the
# unit and leak test programs with every tool they may start) and
# panoview-sanitize-tests (those, the application's test programs and the
# fuzz targets).
# Called last, when every target is known; it also gives each test program
# the precompiled headers made with its options (with or without Qt), and
# keeps a library's shared headers away from its sources that carry options
# of their own, which a precompiled header made without them does not fit.
function(panoview_aggregate_targets)
  get_property(libraries GLOBAL PROPERTY PANOVIEW_LIBRARIES)
  foreach(lib ${libraries})
    get_target_property(sources ${lib} SOURCES)
    foreach(src ${sources})
      get_source_file_property(own ${src} TARGET_DIRECTORY ${lib} COMPILE_OPTIONS)
      if(own)
        set_source_files_properties(${src} TARGET_DIRECTORY ${lib} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
  get_property(tests GLOBAL PROPERTY PANOVIEW_TESTS)
  foreach(test ${tests})
    panoview_links_qt(qt ${test})
    if(qt)
      target_precompile_headers(${test} REUSE_FROM panoview-qt-test-headers)
    else()
      target_precompile_headers(${test} REUSE_FROM panoview-test-headers)
    endif()
  endforeach()
  get_property(fuzzers GLOBAL PROPERTY PANOVIEW_FUZZERS)
  add_custom_target(panoview-fuzzers)
  if(fuzzers)
    add_dependencies(panoview-fuzzers ${fuzzers})
  endif()
  get_property(unit_tests GLOBAL PROPERTY PANOVIEW_UNIT_TESTS)
  panoview_executables_in(${PROJECT_SOURCE_DIR}/tools tools)
  add_custom_target(panoview-unit-tests)
  if(unit_tests OR tools)
    add_dependencies(panoview-unit-tests ${unit_tests} ${tools})
  endif()
  get_property(app_tests GLOBAL PROPERTY PANOVIEW_APP_TESTS)
  add_custom_target(panoview-sanitize-tests)
  add_dependencies(panoview-sanitize-tests panoview-unit-tests panoview-fuzzers)
  if(app_tests)
    add_dependencies(panoview-sanitize-tests ${app_tests})
  endif()
endfunction()
