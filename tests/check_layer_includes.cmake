# Fails when an object file of a layer was compiled with a header of a layer
# that is neither its own nor below it. It reads the dependency files the
# compiler wrote beside the objects (-MD; the Makefile generator keeps them),
# so every way of reaching a header counts: a relative path, an angle-bracket
# include, an indented directive, a header included through another header.
# SOURCE: the source tree; BINARY: the build tree; RULES: space-separated
# "name:folder,...:below,...".
cmake_minimum_required(VERSION 3.25)
string(REPLACE " " ";" rules "${RULES}")
set(names)
foreach(rule ${rules})
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 name)
  list(GET parts 1 folders)
  list(LENGTH parts count)
  set(below "")
  if(count GREATER 2)
    list(GET parts 2 below)
  endif()
  string(REPLACE "," ";" folders_${name} "${folders}")
  foreach(folder ${folders_${name}})
    set(layer_of_folder_${folder} ${name})
  endforeach()
  string(REPLACE "," ";" below_${name} "${below}")
  list(APPEND names ${name})
endforeach()
list(LENGTH names layer_count)
if(layer_count EQUAL 0)
  message(FATAL_ERROR "no layer rules given")
endif()

# Every folder of the engine and of what is built on it.
set(known python tests bench examples tools)
foreach(name ${names})
  list(APPEND known ${folders_${name}})
endforeach()

# The folders a layer may use: its own and those of every layer below,
# transitively.
foreach(name ${names})
  set(allowed_${name} ${folders_${name}})
  set(pending ${below_${name}})
  set(seen)
  while(pending)
    list(POP_FRONT pending layer)
    if(layer IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${layer})
    list(APPEND allowed_${name} ${folders_${layer}})
    list(APPEND pending ${below_${layer}})
  endwhile()
endforeach()

cmake_path(SET source_root NORMALIZE "${SOURCE}/")

# The folder of `known` that holds a path relative to the source root, or "".
function(folder_of relative out)
  set(found "")
  foreach(folder ${known})
    string(FIND "${relative}" "${folder}/" at)
    if(at EQUAL 0)
      set(found ${folder})
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The layer whose folders hold a path relative to the source root, or "".
function(layer_of relative out)
  folder_of(${relative} folder)
  set(${out} "${layer_of_folder_${folder}}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE depfiles ${BINARY}/CMakeFiles/*.o.d)
if(NOT depfiles)
  message(FATAL_ERROR "no dependency files (*.o.d) under ${BINARY}/CMakeFiles: build the project first, "
                      "with the Makefile generator, which keeps them")
endif()

set(violations 0)
set(objects 0)
set(checked 0)
set(compiled)
set(reached)
foreach(depfile ${depfiles})
  file(READ ${depfile} text)
  # One list of paths: continuation lines joined, escaped blanks kept.
  string(REPLACE "\\\n" " " text "${text}")
  string(REPLACE "\\ " "<blank>" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REGEX REPLACE "^[^:]*:[ \t]" "" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" paths "${text}")
  list(FILTER paths EXCLUDE REGEX "^$")
  set(layer "")
  set(shown_source "")
  foreach(raw ${paths})
    string(REPLACE "<blank>" " " raw "${raw}")
    string(REPLACE "<semicolon>" "\\;" raw "${raw}")
    if(NOT IS_ABSOLUTE "${raw}")
      set(raw "${BINARY}/${raw}")
    endif()
    cmake_path(SET path NORMALIZE "${raw}")
    string(FIND "${path}" "${source_root}" at)
    if(NOT at EQUAL 0)
      if(shown_source STREQUAL "")
        break()  # an object of a file outside the source tree
      endif()
      continue()  # a system or package header
    endif()
    file(RELATIVE_PATH relative ${source_root} ${path})
    if(shown_source STREQUAL "" AND NOT EXISTS "${path}")
      break()  # left behind by a source that was removed
    endif()
    # A dependency newer than the object's record (or gone) means the
    # record may not say what the sources include now.
    if(NOT EXISTS "${path}" OR NOT "${depfile}" IS_NEWER_THAN "${path}")
      message(FATAL_ERROR "${relative} changed after ${depfile} was written: build the project first")
    endif()
    if(shown_source STREQUAL "")
      # The first dependency is the compiled source itself.
      set(shown_source ${relative})
      layer_of(${relative} layer)
      if(layer STREQUAL "")
        break()  # not a layer's object: tests, benchmarks and the like may use anything
      endif()
      list(APPEND compiled ${relative})
      math(EXPR objects "${objects} + 1")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    set(checked_${layer} TRUE)
    list(APPEND reached ${relative})
    folder_of(${relative} top)
    if(NOT top STREQUAL "" AND NOT top IN_LIST allowed_${layer})
      message(SEND_ERROR "${shown_source} (layer ${layer}) is compiled with a header of ${top}/: ${relative}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

# Every source of every layer must have been read, and every header reached
# from one, or the check proves nothing about them: a header that no object
# of the engine is compiled with could include anything.
list(REMOVE_DUPLICATES reached)
foreach(name ${names})
  foreach(folder ${folders_${name}})
    file(GLOB_RECURSE sources RELATIVE ${source_root} ${source_root}${folder}/*.cpp)
    foreach(file ${sources})
      if(NOT file IN_LIST compiled)
        message(FATAL_ERROR "no dependency file for ${file} (layer ${name}): build the project first")
      endif()
    endforeach()
    file(GLOB_RECURSE headers RELATIVE ${source_root} ${source_root}${folder}/*.h)
    foreach(file ${headers})
      if(NOT file IN_LIST reached)
        message(SEND_ERROR "${file} (layer ${name}) is included by no object of the layers: it goes unchecked")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
  if(NOT checked_${name})
    message(FATAL_ERROR "no header dependency of layer ${name} was read: the dependency files are not understood")
  endif()
endforeach()
message(STATUS "${layer_count} layers, ${objects} objects, ${checked} header dependencies checked, "
               "${violations} faults")
