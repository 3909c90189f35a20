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
#
# The test files compile in batches of FONTDESK_TEST_BATCH (buildtools/testbatch.py writes each
# batch: every file inside a namespace of its own), because most of a test file's compile time is
# Google Test's templates, instantiated again in every unit. Files named after ALONE compile on
# their own, and so does every file that includes a source file (the corpus tests include their
# fuzz target).
set(FONTDESK_TEST_COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo,Release>:-O0;-g1>")
set(FONTDESK_TEST_BATCH 8 CACHE STRING "Test files compiled together as one unit (1: each alone)")
function(fontdesk_tests subsystem)
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/*.cpp)
  list(TRANSFORM ARG_ALONE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(alone ${ARG_ALONE})
  set(batched)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes_source REGEX "^#include \"[^\"]*\\.(cpp|cc|inc)\"")
    if(includes_source OR FONTDESK_TEST_BATCH LESS 2)
      list(APPEND alone ${source})
    elseif(NOT source IN_LIST ARG_ALONE)
      list(APPEND batched ${source})
    endif()
  endforeach()
  set(target test_${subsystem})
  set(units ${alone})
  list(LENGTH batched count)
  set(first 0)
  while(first LESS count)
    math(EXPR index "${first} / ${FONTDESK_TEST_BATCH}")
    list(SUBLIST batched ${first} ${FONTDESK_TEST_BATCH} members)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${index}.cpp)
    add_custom_command(OUTPUT ${unit}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/buildtools/testbatch.py ${unit} ${members}
      DEPENDS ${members} ${PROJECT_SOURCE_DIR}/buildtools/testbatch.py
      COMMENT "Batching ${target} ${index}"
      VERBATIM)
    list(APPEND units ${unit})
    math(EXPR first "${first} + ${FONTDESK_TEST_BATCH}")
  endwhile()
  add_executable(${target} ${units})
  target_link_libraries(${target} PRIVATE testsupport)
  # The code under test keeps the build's optimisation; the tests' own code compiles in half
  # the time without it.
  target_compile_options(${target} PRIVATE ${FONTDESK_TEST_COMPILE_OPTIONS})
  # In a batch a test file is an included file, where GCC warns that a test class (external
  # linkage) derives from a fixture in the file's unnamed namespace. Each batch is one unit and
  # no test class is seen from another, so the warning says nothing here.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # Every unit also reuses the one header precompiled for testsupport (Google Test and the
  # standard headers).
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
