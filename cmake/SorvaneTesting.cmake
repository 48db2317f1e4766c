include(GoogleTest)

# Environment every test runs with: widgets off-screen, the project's ALSA test devices, C locale
# unless a test sets another one itself.
set(SORVANE_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "SORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "SORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}"
  "SORVANE_PROGRAM_DIR=${SORVANE_PROGRAM_DIR}")

# sorvane_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [FIXTURES f ...])
# One GoogleTest executable in build/tests, each test case registered with ctest.
function(sorvane_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SORVANE_TEST_DIR})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests flattens list-valued PROPERTIES (several environment entries, several labels),
  # so the properties are set on every discovered test by a file ctest reads after the test list.
  set(env ${SORVANE_TEST_ENV} ${T_ENV})
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  file(WRITE ${props_file}
    "foreach(test IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${env}]==] TIMEOUT ${T_TIMEOUT}\n"
    "    LABELS [==[${T_LABELS}]==] FIXTURES_REQUIRED [==[${T_FIXTURES}]==])\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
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

# sorvane_folder_library(TARGET name LIBS deps... [TEST_LIBS extra...])
# The static library of one subsystem folder: every .cpp directly in the folder. Every
# tests/*_test.cpp becomes its own test program "<folder>_<stem>" linked with the library, so a
# test that does not build keeps no other folder's tests from running. tests/support/*.cpp, when
# present, are shared by the folder's test programs.
function(sorvane_folder_library)
  cmake_parse_arguments(L "" "TARGET" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB lib_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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
    target_link_libraries(${support_lib} PUBLIC ${L_TARGET} ${L_TEST_LIBS} GTest::gtest GTest::gmock)
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    # A line "// ctest-labels: threads pulse" in the test source gives it those labels; the label
    # "threads" puts it in the ThreadSanitizer run, "pulse" gives it the PulseAudio test server.
    file(STRINGS ${src} label_lines REGEX "^// ctest-labels:")
    set(labels "")
    set(fixtures "")
    foreach(line ${label_lines})
      string(REGEX REPLACE "^// ctest-labels:[ ]*" "" line_labels "${line}")
      separate_arguments(line_labels)
      list(APPEND labels ${line_labels})
    endforeach()
    if("pulse" IN_LIST labels)
      list(APPEND fixtures pulse)
    endif()
    sorvane_add_test(NAME ${folder}_${stem} SOURCES ${src} LIBS ${L_TARGET} ${support_lib} ${L_TEST_LIBS}
      LABELS ${labels} FIXTURES ${fixtures})
  endforeach()
endfunction()
