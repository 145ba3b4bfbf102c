# Helpers that keep adding a library, a unit test or a benchmark to a few lines.

# norv_collect_sources(OUT DIR [SOURCES...]): SOURCES plus every .cpp file
# under DIR (recursively; DIR may be empty).
function(norv_collect_sources out dir)
  set(srcs ${ARGN})
  if(dir)
    file(GLOB_RECURSE dir_srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND srcs ${dir_srcs})
  endif()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# norv_add_library(NAME DIR dir [SOURCES ...] [DEPENDS lib...] [NO_INSTALL])
# Builds the shared library NAME from every .cpp file under DIR (recursively)
# plus SOURCES, and links it publicly against DEPENDS. Unless NO_INSTALL is
# given (test tooling), the library is installed and exported as
# Norv::<NAME without its "Norv" prefix> (NorvLinalgTransforms becomes
# Norv::LinalgTransforms, WexoSupport stays Norv::WexoSupport).
function(norv_add_library name)
  cmake_parse_arguments(ARG "NO_INSTALL" "DIR" "SOURCES;DEPENDS" ${ARGN})
  norv_collect_sources(srcs "${ARG_DIR}" ${ARG_SOURCES})
  if(NOT srcs)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// Placeholder translation unit of an empty library.\n")
    endif()
    set(srcs "${stub}")
  endif()
  add_library(${name} SHARED ${srcs})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  target_compile_options(${name} PRIVATE ${NORV_WARNING_FLAGS})
  if(NOT ARG_NO_INSTALL)
    string(REGEX REPLACE "^Norv" "" export_name ${name})
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${export_name}
                                             INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${name} EXPORT NorvLinalgTransformsTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endfunction()

# norv_add_unittest(NAME DIR dir [SOURCES ...] [DEPENDS lib...])
# Builds one GoogleTest binary from every .cpp under DIR plus SOURCES and
# registers it with ctest.
function(norv_add_unittest name)
  cmake_parse_arguments(ARG "" "DIR" "SOURCES;DEPENDS" ${ARGN})
  norv_collect_sources(srcs "${ARG_DIR}" ${ARG_SOURCES})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest
                                        GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${NORV_WARNING_FLAGS})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
endfunction()

# norv_add_benchmark(NAME SOURCES ... [DEPENDS lib...])
function(norv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT NORV_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark)
  target_compile_options(${name} PRIVATE ${NORV_WARNING_FLAGS})
endfunction()

# norv_add_tool(NAME SOURCES ... [DEPENDS lib...])
function(norv_add_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  target_compile_options(${name} PRIVATE ${NORV_WARNING_FLAGS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                           ${PROJECT_BINARY_DIR}/bin)
endfunction()
