# Where the libraries look for what they link.
#
# The host loads each library by file name from one folder; a library then
# finds its dependencies beside itself (RUNPATH $ORIGIN, which a library that
# links another of ours sets as its INSTALL_RPATH) or in the system's paths,
# and nowhere else. CMake's own build-tree RUNPATH names the build folder and
# may end in an empty entry, which the loader reads as the working directory,
# so libraries are linked with their install RUNPATH from the start and an
# install copies them unchanged. Executables keep the build-tree one.

# mn_shared_libraries(<var>): every shared or module library target of the
# tree (the directories added so far).
function(mn_shared_libraries out)
  set(found)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        list(APPEND found ${t})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Call once every library is defined.
function(mn_link_libraries_with_install_runpath)
  mn_shared_libraries(libs)
  set_target_properties(${libs} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
endfunction()
