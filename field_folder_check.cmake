# Run by `cmake --install` before anything is installed (field_folder.cmake sets field_source
# and field_build). The source tree holds folders named like the programs (flash/, serial/, ...)
# and so does the build folder: a field folder laid in the source tree or on the build folder
# itself would put each program inside those folders, mixed with the sources, and report
# success. A folder outside the source tree, or one under the build folder (the default,
# build/field-folder), is fine.
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" folder "${folder}")
# Links resolved as far as the folder exists, so that a link into the source tree counts.
set(missing "")
while(NOT EXISTS "${folder}")
  cmake_path(GET folder PARENT_PATH parent)
  if(parent STREQUAL folder)
    break()
  endif()
  cmake_path(GET folder FILENAME name)
  set(missing "/${name}${missing}")
  set(folder "${parent}")
endwhile()
file(REAL_PATH "${folder}" folder)
string(APPEND folder "${missing}")
cmake_path(NORMAL_PATH folder)

cmake_path(IS_PREFIX field_source "${folder}" NORMALIZE in_source)
cmake_path(IS_PREFIX field_build "${folder}" NORMALIZE in_build)
cmake_path(COMPARE "${folder}" EQUAL "${field_build}" is_build)
if(is_build)
  set(where "is the build folder")
elseif(in_source AND NOT in_build)
  set(where "is in the source tree (${field_source})")
endif()
if(where)
  message(FATAL_ERROR
    "The field folder cannot be ${folder}: it ${where}, whose folders flash/, serial/, ... "
    "would each get a program inside. Choose a folder outside the source tree (~/qorvent, "
    "/media/stick/qorvent) or one under the build folder (${field_build}/field-folder). "
    "Nothing was installed.")
endif()
