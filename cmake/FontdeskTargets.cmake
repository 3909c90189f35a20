# One static library per subsystem folder; sources are picked up from the folder. Every library
# is recorded so that the class registry can link them all.
function(fontdesk_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  # The generated class ids and selector headers come first.
  if(TARGET classtables)
    add_dependencies(${name} classtables)
  endif()
  set_property(GLOBAL APPEND PROPERTY FONTDESK_LIBRARIES ${name})
endfunction()

# One test executable per subsystem, from the files in tests/<subsystem>/. ctest starts it once a
# suite, with the suite's filter (buildtools/listsuites.py lists them after each link), so tests of
# different suites share nothing at run time; one executable instead of one per file links each
# library once per subsystem, which keeps the sanitizer build's size and link time small.
set(FONTDESK_TEST_COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo,Release>:-O0;-g1>")
function(fontdesk_tests subsystem)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/*.cpp)
  set(target test_${subsystem})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE testsupport)
  # The code under test keeps the build's optimisation; the tests' own code compiles in half
  # the time without it.
  target_compile_options(${target} PRIVATE ${FONTDESK_TEST_COMPILE_OPTIONS})
  # Most of a test file's compile time is parsing Google Test and the standard headers: every
  # test executable reuses the one header precompiled for testsupport.
  target_precompile_headers(${target} REUSE_FROM testsupport)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/buildtools/listsuites.py $<TARGET_FILE:${target}>
            ${subsystem} ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem} ${list_file}
    VERBATIM)
  # A program not built yet has no tests to list.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file} "if(EXISTS \"${list_file}\")\n  include(\"${list_file}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
