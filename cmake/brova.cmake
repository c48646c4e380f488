include(GoogleTest)

# brova_library(NAME [DEPS lib ...] [SOURCES extra.cpp ...])
# The static library of one source folder: every .cpp in the folder (not in
# sub-folders). Headers are included as "folder/name.h".
function(brova_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# brova_test(NAME LABEL label [DEPS lib ...] [SOURCES ...] [FIXTURES f ...] [TIMEOUT s])
# One GoogleTest binary of every *_test.cpp in the folder (plus SOURCES); each
# test case becomes a CTest test carrying the label.
function(brova_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS;FIXTURES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name} ${sources} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    BROVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BROVA_BIN_DIR="${BROVA_BIN_DIR}"
    BROVA_TEST_MEDIA_DIR="${CMAKE_BINARY_DIR}/tests/media"
    BROVA_TEST_TOOLS_DIR="${PROJECT_SOURCE_DIR}/tests/tools")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
  if(ARG_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
