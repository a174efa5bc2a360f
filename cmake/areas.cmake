# One static library per folder of src/, named vd_<folder> (alias vd::<folder>).
#   vd_area(<name> [PUBLIC <targets>...])
# Tests: one GoogleTest program per folder of tests/.
#   vd_test(<name> [LIBS <targets>...] [LABELS <labels>...] [ENV <VAR=value>...])

add_library(vd_all INTERFACE)

function(vd_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false positives inside libstdc++ at -O2.
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)
  endif()
  if(VD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(vd_area name)
  cmake_parse_arguments(A "" "" "PUBLIC" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(vd_${name} STATIC ${srcs})
    target_include_directories(vd_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(vd_${name} PUBLIC ${A_PUBLIC} Threads::Threads)
    vd_warnings(vd_${name})
  else()
    add_library(vd_${name} INTERFACE)
    target_include_directories(vd_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(vd_${name} INTERFACE ${A_PUBLIC} Threads::Threads)
  endif()
  add_library(vd::${name} ALIAS vd_${name})
  target_link_libraries(vd_all INTERFACE vd_${name})
endfunction()

function(vd_test name)
  cmake_parse_arguments(T "" "" "LIBS;LABELS;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE vd_${name} ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${name} PRIVATE VD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                  VD_BINARY_DIR="${PROJECT_BINARY_DIR}")
  vd_warnings(test_${name})
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES LABELS "${name};${T_LABELS}" TIMEOUT 600
                       ENVIRONMENT "SDL_AUDIODRIVER=dummy;${T_ENV}")
endfunction()
