# Checks that each folder's production sources include headers only from its
# own folder and the folders below it.
#
#   cmake -DSOURCE_DIR=<tree> -DLAYERS=<a,b,c> [-DREADME=<file>] -P check_layers.cmake
#
# LAYERS names the folders from the bottom up; a name may stand for a folder
# that does not exist yet. Sources under a folder's tests/ are not checked:
# tests may use any folder. Every other top-level folder that holds C++
# sources must be in the list. With README, its Layout table must list the
# existing folders in the same order.

cmake_minimum_required(VERSION 3.20)

string(REPLACE "," ";" layers "${LAYERS}")
set(problems "")

# Build trees (they hold a CMakeCache.txt) and hidden folders are not sources.
file(GLOB children LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(existing "")
foreach(child IN LISTS children)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${child}" OR child MATCHES "^\\." OR EXISTS "${SOURCE_DIR}/${child}/CMakeCache.txt")
    continue()
  endif()
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${child}/*.h" "${SOURCE_DIR}/${child}/*.cpp")
  if(NOT sources)
    continue()
  endif()
  if(NOT child IN_LIST layers)
    list(APPEND problems "folder ${child}/ holds sources but is not in the layer list")
  endif()
endforeach()

foreach(layer IN LISTS layers)
  if(IS_DIRECTORY "${SOURCE_DIR}/${layer}")
    list(APPEND existing "${layer}")
  endif()
endforeach()

foreach(layer IN LISTS existing)
  list(FIND layers "${layer}" own)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  list(SORT sources)
  foreach(source IN LISTS sources)
    if(source MATCHES "^${layer}/tests/")
      continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "^([^/]+)/")
        continue()
      endif()
      set(folder "${CMAKE_MATCH_1}")
      list(FIND layers "${folder}" used)
      if(used GREATER own)
        list(APPEND problems "${source} includes ${header}: ${folder}/ is above ${layer}/")
      elseif(used EQUAL -1 AND IS_DIRECTORY "${SOURCE_DIR}/${folder}")
        list(APPEND problems "${source} includes ${header}: ${folder}/ is not in the layer list")
      endif()
    endforeach()
  endforeach()
endforeach()

if(README)
  file(STRINGS "${README}" rows REGEX "^\\| `[^`/]+/` \\|")
  set(listed "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\| `([^`/]+)/` \\|.*$" "\\1" folder "${row}")
    list(APPEND listed "${folder}")
  endforeach()
  if(NOT listed STREQUAL existing)
    string(REPLACE ";" " " listedText "${listed}")
    string(REPLACE ";" " " existingText "${existing}")
    list(APPEND problems "README's Layout table lists [${listedText}]; the folders from the bottom up are [${existingText}]")
  endif()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
list(LENGTH existing count)
message(STATUS "Layering holds for ${count} folders")
