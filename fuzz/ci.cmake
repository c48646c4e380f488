# Included by the main build: builds the fuzz project (fuzz/CMakeLists.txt)
# with clang beside the g++ build and runs each target as a test for a fixed
# number of inputs, from its seeds and kept regression inputs. New inputs go
# to a scratch corpus in the build folder, never into the source tree.
find_program(BROVA_CLANGXX clang++)
if(NOT BROVA_CLANGXX)
  message(STATUS "clang++ not found: the fuzz targets are left out")
  return()
endif()
include(ExternalProject)
set(BROVA_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(brova_fuzz
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/fuzz
  BINARY_DIR ${BROVA_FUZZ_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${BROVA_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

# Inputs each target tries in the suite; the time cap only matters on a
# machine so loaded that the inputs would take longer.
set(BROVA_FUZZ_RUNS 1000)
set(BROVA_FUZZ_TIME_CAP_S 30)
foreach(target json probe progress settings journal)
  set(corpus ${BROVA_FUZZ_DIR}/corpus/${target})
  file(MAKE_DIRECTORY ${BROVA_FUZZ_DIR}/artifacts)
  set(inputs ${PROJECT_SOURCE_DIR}/fuzz/seeds/${target})
  if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/regressions/${target})
    list(APPEND inputs ${PROJECT_SOURCE_DIR}/fuzz/regressions/${target})
  endif()
  # A fresh scratch corpus each run: the same inputs every time (fixed seed).
  add_test(NAME fuzz_${target}
           COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && shift && exec \"$@\"" fuzz ${corpus}
                   ${BROVA_FUZZ_DIR}/${target}_fuzz -runs=${BROVA_FUZZ_RUNS} -max_total_time=${BROVA_FUZZ_TIME_CAP_S} -seed=1 -max_len=8192
                   -artifact_prefix=${BROVA_FUZZ_DIR}/artifacts/${target}- ${corpus} ${inputs})
  set_tests_properties(fuzz_${target} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()
