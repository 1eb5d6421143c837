# The folder layout check, run as a test (label layout):
#   cmake -DKV_SOURCE_DIR=<project> -P cmake/KvCheckLayout.cmake
# It reads KV_FOLDERS and KV_DEPS_<folder> from src/CMakeLists.txt and fails when
#   - a folder's list names a folder that is not earlier in KV_FOLDERS (the graph must stay one-way),
#   - a file of src/<folder>/ (subfolders included) includes a header of a folder that is neither its
#     own nor in its list, or src/ has a folder that KV_FOLDERS leaves out,
#   - a file of platform/ includes a header of src/,
#   - an include path names two files: a header of platform/ at a path that src/ also has.
cmake_minimum_required(VERSION 3.25)

if(NOT KV_SOURCE_DIR)
  message(FATAL_ERROR "KvCheckLayout: give -DKV_SOURCE_DIR=<the project's folder>")
endif()
set(src ${KV_SOURCE_DIR}/src)
set(platform ${KV_SOURCE_DIR}/platform)

# The lists as src/CMakeLists.txt sets them.
file(READ ${src}/CMakeLists.txt build_text)
string(REGEX MATCHALL "set\\(KV_(FOLDERS|DEPS_[A-Za-z0-9_]+)[^)]*\\)" sets "${build_text}")
set(KV_FOLDERS)
foreach(s IN LISTS sets)
  string(REGEX REPLACE "^set\\((KV_[A-Za-z0-9_]+)(.*)\\)$" "\\1" name "${s}")
  string(REGEX REPLACE "^set\\((KV_[A-Za-z0-9_]+)(.*)\\)$" "\\2" value "${s}")
  string(STRIP "${value}" value)
  string(REGEX REPLACE "[ \t\r\n]+" ";" value "${value}")
  set(${name} ${value})
endforeach()
if(NOT KV_FOLDERS)
  message(FATAL_ERROR "KvCheckLayout: no set(KV_FOLDERS ...) in ${src}/CMakeLists.txt")
endif()

set(failures)
macro(kv_fail text)
  list(APPEND failures "${text}")
endmacro()

# Each list names only earlier folders.
set(earlier)
foreach(folder IN LISTS KV_FOLDERS)
  foreach(dep IN LISTS KV_DEPS_${folder})
    if(NOT dep IN_LIST earlier)
      kv_fail("src/CMakeLists.txt: KV_DEPS_${folder} names ${dep}, which is not a folder before ${folder} in KV_FOLDERS")
    endif()
  endforeach()
  list(APPEND earlier ${folder})
endforeach()

# Every folder of src/ is in KV_FOLDERS.
file(GLOB children LIST_DIRECTORIES true RELATIVE ${src} ${src}/*)
foreach(child IN LISTS children)
  if(IS_DIRECTORY ${src}/${child} AND NOT child IN_LIST KV_FOLDERS)
    kv_fail("src/${child}: a folder that KV_FOLDERS in src/CMakeLists.txt does not list")
  endif()
endforeach()

# The quoted includes of a file as paths relative to the project, each resolved as the compiler
# finds it: beside the file first, then under each of the given folders.
function(kv_quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The top folder of src/ that a path lies in, or empty.
function(kv_src_folder path out)
  cmake_path(NORMAL_PATH path)
  cmake_path(IS_PREFIX src "${path}" NORMALIZE inside)
  set(result "")
  if(inside)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${src} OUTPUT_VARIABLE rel)
    string(REGEX REPLACE "/.*$" "" result "${rel}")
    if(result STREQUAL rel)
      set(result "")  # a file of src/ itself
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# src/: a file's includes stay within its folder and the folders its list names.
foreach(folder IN LISTS KV_FOLDERS)
  file(GLOB_RECURSE files ${src}/${folder}/*.h ${src}/${folder}/*.cc ${src}/${folder}/*.inc)
  set(allowed ${folder} ${KV_DEPS_${folder}})
  foreach(file IN LISTS files)
    cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${KV_SOURCE_DIR} OUTPUT_VARIABLE shown)
    get_filename_component(dir ${file} DIRECTORY)
    kv_quoted_includes(${file} names)
    foreach(name IN LISTS names)
      if(EXISTS ${dir}/${name})
        set(target ${dir}/${name})
      elseif(EXISTS ${src}/${name})
        set(target ${src}/${name})
      else()
        continue()  # the public headers of include/, or the logging library's
      endif()
      kv_src_folder("${target}" used)
      if(used AND NOT used IN_LIST allowed)
        kv_fail("${shown}: includes \"${name}\" of ${used}/, which KV_DEPS_${folder} does not list")
      endif()
    endforeach()
  endforeach()
endforeach()

# platform/: nothing of src/, and no header at a path that src/ also has.
file(GLOB_RECURSE files ${platform}/*.h ${platform}/*.cc)
foreach(file IN LISTS files)
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${KV_SOURCE_DIR} OUTPUT_VARIABLE shown)
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${platform} OUTPUT_VARIABLE rel)
  if(file MATCHES "\\.h$" AND EXISTS ${src}/${rel})
    kv_fail("${shown}: \"${rel}\" also names src/${rel}: give one of them another name")
  endif()
  get_filename_component(dir ${file} DIRECTORY)
  kv_quoted_includes(${file} names)
  foreach(name IN LISTS names)
    set(target "")
    foreach(base IN ITEMS ${dir} ${platform} ${KV_SOURCE_DIR}/include)
      if(NOT target AND EXISTS ${base}/${name})
        set(target ${base}/${name})
      endif()
    endforeach()
    if(target)
      kv_src_folder("${target}" used)
      if(used)
        kv_fail("${shown}: includes \"${name}\" of src/${used}/, but platform/ includes nothing of src/")
      endif()
    elseif(EXISTS ${src}/${name})
      kv_fail("${shown}: includes \"${name}\", a header of src/, but platform/ includes nothing of src/")
    endif()
  endforeach()
endforeach()

if(failures)
  list(LENGTH failures count)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Folder layout: ${count} problem(s):\n  ${text}")
endif()
list(LENGTH KV_FOLDERS count)
message(STATUS "Folder layout: ${count} folders of src/, each including only its own and its KV_DEPS, and platform/ includes nothing of src/")
