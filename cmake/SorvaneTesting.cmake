
# Environment every test runs with: widgets off-screen, the project's ALSA test devices, C locale
# unless a test sets another one itself.
set(SORVANE_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "SORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "SORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}"
  "SORVANE_PROGRAM_DIR=${SORVANE_PROGRAM_DIR}")
if(SORVANE_SANITIZE)
  # LeakSanitizer runs with AddressSanitizer; what the libraries keep for the process is not ours.
  # The slow unwinder records whole allocation stacks, through libraries built without frame
  # pointers (ALSA's plugins), so that the suppressions can name the call that led there.
  list(APPEND SORVANE_TEST_ENV
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan-suppressions.txt:print_suppressions=0:fast_unwind_on_malloc=0")
endif()
if(SORVANE_TSAN)
  # The uninstrumented sound-server libraries' own locking is not ours to check.
  list(APPEND SORVANE_TEST_ENV
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan-suppressions.txt")
endif()

# The test programs labelled "threads", the ThreadSanitizer run's: building the target
# sorvane_threads_tests builds them and what they need, and nothing else.
add_custom_target(sorvane_threads_tests)

# sorvane_test_code(target): builds a test program or test-support library without optimisation. It
# compiles in less than half the time (most of the suite's build is test code), and what the tests
# check, the product's libraries, keeps the build's own flags.
function(sorvane_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# sorvane_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [FIXTURES f ...] [ENV k=v ...]
#                  [PIPEWIRE_FILTER filter])
# One GoogleTest program in build/tests, registered with ctest as one test. The label "pulse" makes
# it require the PulseAudio test server fixture and run alone among the tests that use that server.
# With PIPEWIRE_FILTER, the program is registered a second time as name_pipewire: the tests that the
# GoogleTest filter selects, against the PipeWire test server (SORVANE_SOUND_SERVER=pipewire), with
# the label "pipewire" in place of "pulse", so that they get that server's fixture and run alone among
# the tests that use it.
function(sorvane_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;PIPEWIRE_FILTER" "SOURCES;LIBS;LABELS;FIXTURES;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  sorvane_test_code(${T_NAME})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SORVANE_TEST_DIR})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "${SORVANE_TEST_ENV};${T_ENV}"
    TIMEOUT ${T_TIMEOUT})
  set(fixtures ${T_FIXTURES})
  if("pulse" IN_LIST T_LABELS)
    list(APPEND fixtures pulse)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK pulse)
  endif()
  list(REMOVE_DUPLICATES fixtures)
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if("threads" IN_LIST T_LABELS)
    add_dependencies(sorvane_threads_tests ${T_NAME})
  endif()
  if(fixtures)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endif()
  if(T_PIPEWIRE_FILTER)
    set(pipewire_labels ${T_LABELS})
    list(REMOVE_ITEM pipewire_labels pulse)
    list(APPEND pipewire_labels pipewire)
    set(pipewire_fixtures ${T_FIXTURES} pipewire)
    list(REMOVE_ITEM pipewire_fixtures pulse)
    add_test(NAME ${T_NAME}_pipewire COMMAND ${T_NAME} --gtest_filter=${T_PIPEWIRE_FILTER})
    set_tests_properties(${T_NAME}_pipewire PROPERTIES
      ENVIRONMENT "${SORVANE_TEST_ENV};${T_ENV};SORVANE_SOUND_SERVER=pipewire"
      TIMEOUT ${T_TIMEOUT}
      LABELS "${pipewire_labels}"
      FIXTURES_REQUIRED "${pipewire_fixtures}"
      RESOURCE_LOCK pipewire)
  endif()
endfunction()

# sorvane_add_benchmark(NAME name SOURCES ... LIBS ...): a Google Benchmark program in build/bench,
# built with the rest but never run by ctest.
function(sorvane_add_benchmark)
  if(NOT SORVANE_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# sorvane_test_labels(source out_var): the labels a test source asks for. A line
# "// ctest-labels: threads pulse" in it gives those labels; "threads" puts the test in the
# ThreadSanitizer run, "pulse" gives it the PulseAudio test server.
# sorvane_test_pipewire_filter(source out_var): the GoogleTest filter of a line
# "// ctest-pipewire: Suite.*:Other.Case" in it (the tests that also run against the PipeWire test
# server), or empty.
function(sorvane_test_pipewire_filter src out_var)
  file(STRINGS ${src} filter_lines REGEX "^// ctest-pipewire:")
  set(filter "")
  foreach(line ${filter_lines})
    string(REGEX REPLACE "^// ctest-pipewire:[ ]*" "" filter "${line}")
    string(STRIP "${filter}" filter)
  endforeach()
  set(${out_var} "${filter}" PARENT_SCOPE)
endfunction()

function(sorvane_test_labels src out_var)
  file(STRINGS ${src} label_lines REGEX "^// ctest-labels:")
  set(labels "")
  foreach(line ${label_lines})
    string(REGEX REPLACE "^// ctest-labels:[ ]*" "" line_labels "${line}")
    separate_arguments(line_labels)
    list(APPEND labels ${line_labels})
  endforeach()
  set(${out_var} ${labels} PARENT_SCOPE)
endfunction()

# sorvane_folder_library(TARGET name LIBS deps... [TEST_LIBS extra...] [SOURCE_DIRS dir...])
# The static library of one subsystem folder: every .cpp directly in the folder, and in each of the
# SOURCE_DIRS (relative to the folder) when given. Every
# tests/*_test.cpp becomes its own test program "<folder>_<stem>" linked with the library, so a
# test that does not build keeps no other folder's tests from running. tests/support/*.cpp, when
# present, are shared by the folder's test programs.
function(sorvane_folder_library)
  cmake_parse_arguments(L "" "TARGET" "LIBS;TEST_LIBS;SOURCE_DIRS" ${ARGN})
  file(GLOB lib_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${L_SOURCE_DIRS})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND lib_sources ${dir_sources})
  endforeach()
  if(lib_sources)
    add_library(${L_TARGET} STATIC ${lib_sources})
  else()
    add_library(${L_TARGET} INTERFACE)
  endif()
  get_target_property(kind ${L_TARGET} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${L_TARGET} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${L_TARGET} INTERFACE ${L_LIBS})
  else()
    target_include_directories(${L_TARGET} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${L_TARGET} PUBLIC ${L_LIBS})
  endif()

  file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  set(support_lib "")
  if(support_sources)
    set(support_lib ${L_TARGET}_testsupport)
    add_library(${support_lib} STATIC ${support_sources})
    sorvane_test_code(${support_lib})
    target_link_libraries(${support_lib} PUBLIC ${L_TARGET} ${L_TEST_LIBS} GTest::gtest GTest::gmock)
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    sorvane_test_labels(${src} labels)
    sorvane_test_pipewire_filter(${src} pipewire_filter)
    sorvane_add_test(NAME ${folder}_${stem} SOURCES ${src} LIBS ${L_TARGET} ${support_lib} ${L_TEST_LIBS}
      LABELS ${labels} PIPEWIRE_FILTER "${pipewire_filter}")
  endforeach()
endfunction()

# sorvane_preload_slowsync(test): runs the test program with the slow-disk kit preloaded
# (platform/tests/slowsync). AddressSanitizer wants its own runtime first among the loaded
# libraries; it is told to let the kit come first.
function(sorvane_preload_slowsync test)
  add_dependencies(${test} sorvane_slowsync)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:sorvane_slowsync>")
  if(SORVANE_SANITIZE)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0")
  endif()
endfunction()
