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

# One test executable per subsystem, from the files in tests/<subsystem>/. Each test still runs in
# its own process (ctest starts the executable with the test's filter), so tests of different
# files share nothing at run time; one executable instead of one per file links each library once
# per subsystem, which keeps the sanitizer build's size and link time small.
function(fontdesk_tests subsystem)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/*.cpp)
  set(target test_${subsystem})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE testsupport)
  # The code under test keeps the build's optimisation; the tests' own code compiles in half
  # the time without it.
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O0;-g1>")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}
    PROPERTIES LABELS ${subsystem})
endfunction()
