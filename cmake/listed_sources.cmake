# Each target lists its source files by name.  require_listed(FOLDER
# TARGET...) fails the configure where a .cpp file of FOLDER (under the top
# of the source tree) is in none of the TARGETs' lists, so that a file
# added to the folder is never left unbuilt, its tests unrun.
function(require_listed folder)
  set(listed "")
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      list(APPEND listed ${path})
    endforeach()
  endforeach()
  file(GLOB present ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  foreach(path IN LISTS present)
    if(NOT path IN_LIST listed)
      file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${path})
      message(FATAL_ERROR "${name} is in no list of sources: add it to the list of its target (${ARGN})")
    endif()
  endforeach()
endfunction()
