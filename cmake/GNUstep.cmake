# GNUstep's Foundation and AppKit stand in for the macOS frameworks.
# Two interface targets carry the compile and link flags:
#   mn::foundation  (gnustep-base)   mn::appkit  (gnustep-gui + gnustep-base)
# Objective-C++ (.mm) sources are compiled by clang for the GNU runtime with
# manual retain/release.
find_program(GNUSTEP_CONFIG gnustep-config REQUIRED)

execute_process(COMMAND ${GNUSTEP_CONFIG} --objc-flags
  OUTPUT_VARIABLE _gs_objc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${GNUSTEP_CONFIG} --base-libs
  OUTPUT_VARIABLE _gs_base_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${GNUSTEP_CONFIG} --gui-libs
  OUTPUT_VARIABLE _gs_gui_libs OUTPUT_STRIP_TRAILING_WHITESPACE)

# Drop what only suits gnustep-make (dependency files, -I., its -g -O2, its warnings).
separate_arguments(_gs_objc_flags UNIX_COMMAND "${_gs_objc_flags}")
list(FILTER _gs_objc_flags EXCLUDE REGEX "^(-MMD|-MP|-I\\.|-g|-O2|-Wall|-Wno-import)$")
separate_arguments(_gs_base_libs UNIX_COMMAND "${_gs_base_libs}")
separate_arguments(_gs_gui_libs UNIX_COMMAND "${_gs_gui_libs}")

# clang needs gcc's objc headers for the GNU runtime: gcc names the folder.
find_program(MN_GCC gcc REQUIRED)
execute_process(COMMAND ${MN_GCC} -print-file-name=include
  OUTPUT_VARIABLE _gcc_inc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS ${_gcc_inc}/objc/objc.h)
  message(FATAL_ERROR "no objc/objc.h in ${_gcc_inc} (gcc's include folder)")
endif()

set(_gs_compile
  $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-runtime=gcc>
  $<$<COMPILE_LANGUAGE:OBJCXX>:-Wno-objc-root-class>)
foreach(f IN LISTS _gs_objc_flags)
  list(APPEND _gs_compile $<$<COMPILE_LANGUAGE:OBJCXX>:${f}>)
endforeach()

add_library(mn_foundation INTERFACE)
target_compile_options(mn_foundation INTERFACE ${_gs_compile})
target_include_directories(mn_foundation SYSTEM INTERFACE ${_gcc_inc})
target_link_libraries(mn_foundation INTERFACE ${_gs_base_libs})
add_library(mn::foundation ALIAS mn_foundation)

add_library(mn_appkit INTERFACE)
target_compile_options(mn_appkit INTERFACE ${_gs_compile})
target_include_directories(mn_appkit SYSTEM INTERFACE ${_gcc_inc})
target_link_libraries(mn_appkit INTERFACE ${_gs_gui_libs})
add_library(mn::appkit ALIAS mn_appkit)

# CMake 3.25 knows no soname or run-path flag for Objective-C++ links on
# Linux: without them whatever links such a library records it by a relative
# path, and it loads from one working directory only. Use the C++ ones.
if(NOT CMAKE_SHARED_LIBRARY_SONAME_OBJCXX_FLAG)
  set(CMAKE_SHARED_LIBRARY_SONAME_OBJCXX_FLAG "${CMAKE_SHARED_LIBRARY_SONAME_CXX_FLAG}")
endif()
if(NOT CMAKE_SHARED_LIBRARY_RUNTIME_OBJCXX_FLAG)
  set(CMAKE_SHARED_LIBRARY_RUNTIME_OBJCXX_FLAG "${CMAKE_SHARED_LIBRARY_RUNTIME_CXX_FLAG}")
  set(CMAKE_SHARED_LIBRARY_RUNTIME_OBJCXX_FLAG_SEP "${CMAKE_SHARED_LIBRARY_RUNTIME_CXX_FLAG_SEP}")
endif()
if(NOT CMAKE_EXECUTABLE_RUNTIME_OBJCXX_FLAG)
  set(CMAKE_EXECUTABLE_RUNTIME_OBJCXX_FLAG "${CMAKE_EXECUTABLE_RUNTIME_CXX_FLAG}")
  set(CMAKE_EXECUTABLE_RUNTIME_OBJCXX_FLAG_SEP "${CMAKE_EXECUTABLE_RUNTIME_CXX_FLAG_SEP}")
endif()
