# cmake -DREADELF=... -DFILES="a;b" -P check_runpath.cmake
# cmake -DREADELF=... -DBUILD_DIR=... -DPREFIX=... -P check_runpath.cmake
#
# Each shared library may carry nothing but $ORIGIN as its RUNPATH or RPATH,
# and must name what it links by file name only. Any other entry (a build
# folder, a relative folder, an empty one, which the loader reads as the
# working directory) lets a file planted where the host process runs be
# loaded in place of the real dependency. With BUILD_DIR and PREFIX the build
# is installed to PREFIX first and every library installed there is checked.
if(NOT READELF)
  message(FATAL_ERROR "READELF not given")
endif()

if(DEFINED PREFIX)
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installing ${BUILD_DIR} to ${PREFIX} failed")
  endif()
  file(GLOB_RECURSE FILES LIST_DIRECTORIES false ${PREFIX}/*.so ${PREFIX}/*.so.*)
endif()
if(NOT FILES)
  message(FATAL_ERROR "no library to check")
endif()

set(bad 0)
foreach(lib IN LISTS FILES)
  execute_process(COMMAND ${READELF} -dW ${lib}
    RESULT_VARIABLE rc OUTPUT_VARIABLE dyn ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT dyn MATCHES "Dynamic section")
    message(SEND_ERROR "${lib}: not a shared object with a dynamic section: ${err}")
    math(EXPR bad "${bad} + 1")
    continue()
  endif()
  string(REPLACE "\n" ";" lines "${dyn}")
  foreach(line IN LISTS lines)
    if(line MATCHES "\\((RUNPATH|RPATH)\\)[^[]*\\[(.*)\\]")
      set(tag ${CMAKE_MATCH_1})
      set(path "${CMAKE_MATCH_2}")
      # Empty entries count too: a leading, trailing or doubled separator, or
      # nothing at all between the brackets.
      string(REPLACE ":" ";" entries "${path}")
      if(path STREQUAL "")
        set(entries "<empty>")
      endif()
      foreach(entry IN LISTS entries)
        if(NOT entry STREQUAL "$ORIGIN")
          message(SEND_ERROR "${lib}: ${tag} [${path}] has the entry \"${entry}\"; only $ORIGIN is allowed")
          math(EXPR bad "${bad} + 1")
        endif()
      endforeach()
    elseif(line MATCHES "\\(NEEDED\\)[^[]*\\[(.*)\\]")
      if(CMAKE_MATCH_1 MATCHES "/")
        message(SEND_ERROR "${lib}: needs ${CMAKE_MATCH_1} by a path, not by its file name")
        math(EXPR bad "${bad} + 1")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH FILES n)
if(bad)
  message(FATAL_ERROR "${bad} unsafe load path entries in ${n} libraries")
endif()
message(STATUS "${n} libraries load their dependencies only beside themselves or from the system")
