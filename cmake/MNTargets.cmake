# The one way a library and a test are made.
#
# mn_add_library(<name> SOURCES <file>... EXPORTS <map> [CORE <object-library>])
#   A shared library that exports exactly the names of its version script
#   <map>: everything is compiled with hidden visibility, so a name leaves the
#   library only when its declaration asks for default visibility and the map
#   lists it. -Wall -Wextra for every language; every undefined name must be
#   found in the libraries linked (-z defs; not under the sanitizers, whose
#   runtime the executable brings); RUNPATH $ORIGIN alone, since the libraries
#   sit side by side in the build tree and in an install tree alike (also in
#   the build tree, whose own RUNPATH would name the build folder and may end
#   in an empty entry, read as the working directory); installed
#   into the library folder. The folder of the CMakeLists is the include
#   folder of whoever links the library.
#   CORE: the sources are compiled once into an object library of that name,
#   which tests link to reach the library's inside.
#   mn_library_flags(<target>) gives an object library that a library links
#   the same compile flags.
#   With testing on, the test <name>.exports checks the built library's dynamic
#   symbols against the map (cmake/MNCheckExports.cmake).
#
# mn_add_test(<name> LIBRARY <library> SOURCES <file>... [LINK <lib>...]
#             [DISPLAY] [OWN_MAIN] [OWN_HOME] [TIMEOUT <s>] [ENVIRONMENT <VAR=value>...]
#             [OUTPUT_DIRECTORY <dir>] [COPY_TO <dir> COPY_TESTS <filter>...])
#   A GoogleTest program <name> and its CTest tests: one CTest test, and one
#   process, per TEST in the sources, found by reading them
#   (gtest_add_tests), so that nothing runs at build time, a sanitizer build
#   needs no discovery run, and no test sees what another left in its process
#   (libfarvo's Init, the run loops, user defaults). Each is named
#   <name>.<Suite>.<Test> and labelled <library> (ctest -L <library>).
#   LIBRARY: the library under test: the label, a dependency and its include
#   folders. It is linked only when LINK names it too: programs that load it
#   by file name, as the application does, do not.
#   LINK: the libraries linked.
#   DISPLAY: the program's main starts a private 1440x900 Xvfb
#   (mn_support_display, tests/support).
#   OWN_MAIN: the sources bring their own main.
#   OWN_HOME: each test runs with a HOME of its own (user defaults), so that
#   tests running side by side never share one.
#   COPY_TO: the program is also copied into <dir> after each link, and the
#   tests that match a COPY_TESTS pattern (Suite.Test, * for any part) run
#   once more from there, as <name>.copy.<Suite>.<Test>.
#   In a build with -DMN_SANITIZE=ON every test runs with the sanitizer
#   options below.

include(GoogleTest)

set(MN_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MN_LSAN_SUPPRESSIONS ${MN_CMAKE_DIR}/lsan.supp)
# The sanitizer options of every test in a -DMN_SANITIZE=ON build. GNUstep and
# its run time keep their tables until exit; lsan.supp says what is therefore
# not watched.
# intercept_tls_get_addr=0: the runtime's record of dynamically allocated TLS
# blocks reads a block that starts 16 bytes into a page as one of an old glibc,
# whose header it then takes from the allocator's own, and the leak check dies
# scanning a wild range (tests/sanitizer). glibc allocates those blocks with
# malloc and points to them from the thread's DTV, so the leak check still
# reaches what they point to without the record.
set(MN_SANITIZER_ENVIRONMENT)
if(MN_SANITIZE)
  set(MN_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:strict_init_order=1:intercept_tls_get_addr=0"
    "LSAN_OPTIONS=suppressions=${MN_LSAN_SUPPRESSIONS}:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

# For tests made with add_test rather than mn_add_test (scripts, the host
# program): the sanitizer options and the label.
function(mn_test_properties label)
  set_tests_properties(${ARGN} PROPERTIES LABELS ${label})
  if(MN_SANITIZER_ENVIRONMENT)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT ${MN_SANITIZER_ENVIRONMENT})
  endif()
endfunction()

function(mn_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORTS;CORE" "SOURCES")
  if(NOT arg_EXPORTS)
    message(FATAL_ERROR "mn_add_library(${name}): EXPORTS <map> is required")
  endif()
  get_filename_component(map ${arg_EXPORTS} ABSOLUTE)

  if(arg_CORE)
    add_library(${arg_CORE} OBJECT ${arg_SOURCES})
    mn_library_flags(${arg_CORE})
    target_include_directories(${arg_CORE} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    add_library(${name} SHARED)
    target_link_libraries(${name} PRIVATE ${arg_CORE})
  else()
    add_library(${name} SHARED ${arg_SOURCES})
  endif()
  mn_library_flags(${name})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)

  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,--enable-new-dtags)
  if(NOT MN_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${name} PROPERTIES
    LINK_DEPENDS ${map}
    INSTALL_RPATH "\$ORIGIN"
    BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

  if(BUILD_TESTING)
    add_test(NAME ${name}.exports
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:${name}> -DMAP=${map}
              -P ${MN_CMAKE_DIR}/MNCheckExports.cmake)
    set_tests_properties(${name}.exports PROPERTIES LABELS ${name})
  endif()
endfunction()

function(mn_library_flags target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    OBJCXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

function(mn_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DISPLAY;OWN_MAIN;OWN_HOME"
    "LIBRARY;TIMEOUT;OUTPUT_DIRECTORY;COPY_TO" "SOURCES;LINK;ENVIRONMENT;COPY_TESTS")
  if(NOT arg_LIBRARY)
    message(FATAL_ERROR "mn_add_test(${name}): LIBRARY <library> is required")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gtest)
  if(arg_DISPLAY)
    target_link_libraries(${name} PRIVATE mn_support_display)
  elseif(NOT arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # Programs that load the library by file name must still find it built.
  if(TARGET ${arg_LIBRARY})
    add_dependencies(${name} ${arg_LIBRARY})
    target_include_directories(${name} PRIVATE
      $<TARGET_PROPERTY:${arg_LIBRARY},INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()

  set(environment ${arg_ENVIRONMENT} ${MN_SANITIZER_ENVIRONMENT})

  gtest_add_tests(TARGET ${name} SOURCES ${arg_SOURCES} TEST_PREFIX ${name}. TEST_LIST tests)
  if(arg_COPY_TO)
    get_target_property(file_name ${name} OUTPUT_NAME)
    if(NOT file_name)
      set(file_name ${name})
    endif()
    set(copy ${arg_COPY_TO}/${file_name})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${copy})
    set(copies)
    foreach(filter IN LISTS arg_COPY_TESTS)
      string(REPLACE "." "\\." re "${filter}")
      string(REPLACE "*" ".*" re "${re}")
      foreach(test IN LISTS tests)
        string(REPLACE "${name}." "" gtest_name "${test}")
        if(gtest_name MATCHES "^${re}$")
          add_test(NAME ${name}.copy.${gtest_name} COMMAND ${copy} --gtest_filter=${gtest_name})
          list(APPEND copies ${name}.copy.${gtest_name})
        endif()
      endforeach()
    endforeach()
    if(NOT copies)
      message(FATAL_ERROR "mn_add_test(${name}): no test matches COPY_TESTS ${arg_COPY_TESTS}")
    endif()
    list(APPEND tests ${copies})
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS ${arg_LIBRARY} TIMEOUT ${arg_TIMEOUT})
  if(environment)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${environment}")
  endif()
  if(arg_OWN_HOME)
    foreach(test IN LISTS tests)
      string(MAKE_C_IDENTIFIER ${test} folder)
      set(home ${CMAKE_CURRENT_BINARY_DIR}/home/${folder})
      file(MAKE_DIRECTORY ${home})
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "HOME=${home}")
    endforeach()
  endif()
endfunction()
