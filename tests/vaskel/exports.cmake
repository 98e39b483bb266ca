# Fails unless the library's dynamic symbol table defines exactly the three
# functions and the view class. Run as: cmake -DNM=... -DLIB=... -P exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  list(APPEND names "${name}")
endforeach()
# The linker's own markers are no export of ours.
list(REMOVE_ITEM names __bss_start _edata _end)
list(SORT names)
set(want
  _OBJC_CLASS_ProgressImageView
  _OBJC_METACLASS_ProgressImageView
  __objc_class_name_ProgressImageView
  __objc_ivar_offset_ProgressImageView._progress
  __objc_ivar_offset_value_ProgressImageView._progress
  hideSplash
  setProgress
  vaskel)
list(SORT want)
if(NOT names STREQUAL want)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${want}")
endif()
