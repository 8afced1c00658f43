# Holds the core's folders to the layers of TANDOR_LAYERS (core/CMakeLists.txt): links are checked
# when the build is configured, includes before anything is compiled.

# The layer of a core folder ("net", "store/sheet" → "store"); an error for a folder not listed.
function(tandor_folder_layer folder out)
  string(REGEX REPLACE "/.*" "" top "${folder}")
  set(index 0)
  foreach(layer IN LISTS TANDOR_LAYERS)
    string(REPLACE " " ";" members "${layer}")
    if(top IN_LIST members)
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  message(FATAL_ERROR "core/${top} is in no layer of TANDOR_LAYERS (core/CMakeLists.txt)")
endfunction()

# A static library of the core, in the layer of the folder it is declared in. Usage:
#   tandor_add_library(tandor_net cancellation.cpp curl_client.cpp ...)
function(tandor_add_library name)
  add_library(${name} STATIC ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/core ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${folder}")
  tandor_folder_layer(${folder} layer)
  set_target_properties(${name} PROPERTIES TANDOR_FOLDER ${top} TANDOR_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY TANDOR_LIBRARIES ${name})
endfunction()

# The core libraries `library` links itself, sorted (PRIVATE ones included).
function(tandor_core_links library out)
  get_property(libraries GLOBAL PROPERTY TANDOR_LIBRARIES)
  get_target_property(links ${library} LINK_LIBRARIES)
  get_target_property(interface ${library} INTERFACE_LINK_LIBRARIES)
  set(used)
  foreach(link IN LISTS links interface)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(link IN_LIST libraries)
      list(APPEND used ${link})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES used)
  list(SORT used)
  set(${out} ${used} PARENT_SCOPE)
endfunction()

# Refuses a library that links a library of a higher layer, or of another folder of its own layer.
function(tandor_check_layer_links)
  get_property(libraries GLOBAL PROPERTY TANDOR_LIBRARIES)
  foreach(library IN LISTS libraries)
    get_target_property(layer ${library} TANDOR_LAYER)
    get_target_property(folder ${library} TANDOR_FOLDER)
    tandor_core_links(${library} links)
    foreach(used IN LISTS links)
      get_target_property(used_layer ${used} TANDOR_LAYER)
      get_target_property(used_folder ${used} TANDOR_FOLDER)
      if(used_folder STREQUAL folder OR used_layer LESS layer)
        continue()
      endif()
      list(GET TANDOR_LAYERS ${layer} names)
      list(GET TANDOR_LAYERS ${used_layer} used_names)
      message(FATAL_ERROR
        "${library} (core/${folder}) links ${used} (core/${used_folder}): a library may use its own "
        "folder and the layers below it only (layer of ${folder}: \"${names}\", of ${used_folder}: "
        "\"${used_names}\"; the layers are listed in core/CMakeLists.txt)")
    endforeach()
  endforeach()
endfunction()

# Holds the picture of core/README.md to the build, so that what a newcomer reads is what the build
# does: each of its lines "tandor_x → tandor_y ..." names exactly the core libraries tandor_x links,
# under the layer tandor_x is in (named at the start of the layer's first line, as TANDOR_LAYERS names
# it), and every library of this build has its line (a line of a library not built here, the desktop
# host without Qt, is passed over).
function(tandor_check_readme_links)
  set(readme ${PROJECT_SOURCE_DIR}/core/README.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme})
  get_property(libraries GLOBAL PROPERTY TANDOR_LIBRARIES)
  file(STRINGS ${readme} lines ENCODING UTF-8 REGEX "tandor_[a-z_]+ +→")
  set(drawn)
  set(wrong)
  set(drawn_layer "")
  foreach(line IN LISTS lines)
    string(FIND "${line}" "→" arrow)
    string(SUBSTRING "${line}" 0 ${arrow} before)
    math(EXPR after "${arrow} + 3")  # the arrow is three bytes of UTF-8
    string(SUBSTRING "${line}" ${after} -1 after)
    string(REGEX MATCH "tandor_[a-z_]+ *$" library "${before}")
    string(STRIP "${library}" library)
    string(REGEX REPLACE "tandor_[a-z_]+ *$" "" label "${before}")
    string(STRIP "${label}" label)
    if(NOT "${label}" STREQUAL "")
      set(drawn_layer "${label}")
    endif()
    string(REGEX MATCHALL "tandor_[a-z_]+" said "${after}")
    list(SORT said)
    list(APPEND drawn ${library})
    if(NOT library IN_LIST libraries)
      continue()
    endif()
    get_target_property(layer ${library} TANDOR_LAYER)
    list(GET TANDOR_LAYERS ${layer} names)
    if(NOT "${drawn_layer}" STREQUAL "${names}")
      list(APPEND wrong "${library}: core/README.md draws it in the layer \"${drawn_layer}\", its folder is in \"${names}\"")
    endif()
    tandor_core_links(${library} links)
    if(NOT "${said}" STREQUAL "${links}")
      string(REPLACE ";" " " said "${said}")
      string(REPLACE ";" " " links "${links}")
      list(APPEND wrong "${library}: core/README.md draws \"${said}\", its CMakeLists.txt links \"${links}\"")
    endif()
  endforeach()
  foreach(library IN LISTS libraries)
    if(NOT library IN_LIST drawn)
      list(APPEND wrong "${library} is missing from the picture of core/README.md")
    endif()
  endforeach()
  if(wrong)
    list(JOIN wrong "\n" text)
    message(FATAL_ERROR "${text}\nThe picture names each library's layer and core links as the build has them: make the two agree.")
  endif()
endfunction()

# Before anything is compiled, checks every `#include "core/..."` of the core's files against the
# layers (layers_includes.cmake): a file may include its own folder and the layers below it only.
function(tandor_check_layer_includes)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/*.h
       ${PROJECT_SOURCE_DIR}/core/*.cpp)
  set(stamp ${CMAKE_BINARY_DIR}/core-layers.stamp)
  # A list cannot travel as one command argument: its layers go separated by "|".
  string(REPLACE ";" "|" layers "${TANDOR_LAYERS}")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DTANDOR_LAYERS=${layers}" -DROOT=${PROJECT_SOURCE_DIR}
            -DSTAMP=${stamp} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/layers_includes.cmake
    DEPENDS ${sources} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/layers_includes.cmake
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CMakeLists.txt
    COMMENT "Checking the core's includes against its layers"
    VERBATIM)
  add_custom_target(tandor_layer_includes DEPENDS ${stamp})
  # The lowest library waits for the check, and every other one waits for it.
  add_dependencies(tandor_base tandor_layer_includes)
endfunction()
