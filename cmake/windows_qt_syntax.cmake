# The parts on Qt, compiled for Windows as a syntax check: Qt for MinGW is at hand neither here
# nor in CI, so each translation unit of a Linux build that uses Qt (its compile_commands.json,
# production code only) is compiled by MinGW-w64's g++ with -fsyntax-only against the build
# machine's Qt headers, with the Windows files of each platform group (the build folder's
# platform-files.txt) in place of this system's. The Windows files of the windows and of the
# serial layer cannot then rot unseen; what they link is not checked.
#   cmake -DBUILD=build -DCOMPILER=x86_64-w64-mingw32-g++-posix [-DJOBS=n] \
#         -P cmake/windows_qt_syntax.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
get_filename_component(build "${BUILD}" ABSOLUTE)
if(NOT DEFINED JOBS)
  cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
endif()
find_program(ninja NAMES ninja REQUIRED)
find_program(compiler NAMES ${COMPILER} REQUIRED)

# This system's platform files: the first of each group stands for the group's Windows files,
# compiled with its flags; the others are left out.
file(STRINGS "${build}/platform-files.txt" groups)
set(stand_ins "")
set(left_out "")
foreach(group ${groups})
  string(REPLACE "|" ";" group "${group}")
  list(GET group 0 chosen)
  list(GET group 1 windows)
  string(REPLACE "," ";" chosen "${chosen}")
  list(POP_FRONT chosen first)
  list(APPEND left_out ${chosen})
  list(APPEND stand_ins "${first}")
  set("windows_of_${first}" "${windows}")
endforeach()

# Header-only CLI11 lies in the build machine's /usr/include, where its other headers are not
# Windows': its headers alone are given.
set(dir "${build}/windows-qt-syntax")
file(MAKE_DIRECTORY "${dir}/host-headers")
file(CREATE_LINK /usr/include/CLI "${dir}/host-headers/CLI" SYMBOLIC)

file(READ "${build}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(checks "")
set(n 0)
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  if(NOT command MATCHES "-DQT_CORE_LIB" OR file MATCHES "/(tests|bench|fuzz|simulator)/"
     OR file IN_LIST left_out)
    continue()
  endif()
  separate_arguments(words UNIX_COMMAND "${command}")
  list(POP_FRONT words)  # the compiler
  # The flags but the output, the dependency file, and Qt's Linux platform definitions.
  set(flags " -isystem ${dir}/host-headers")
  set(skip_next OFF)
  set(held "")
  foreach(word ${words})
    if(skip_next)
      set(skip_next OFF)
    elseif(word MATCHES "^-(o|MT|MF)$")
      set(skip_next ON)
    elseif(word STREQUAL "-isystem")
      set(held "${word}")
    elseif(NOT word MATCHES "^-(c|fPIC|MD|g[0-9]*)$" AND NOT word STREQUAL file
           AND NOT word MATCHES "/mkspecs/")
      string(APPEND flags " ${held} ${word}")
      set(held "")
    else()
      set(held "")
    endif()
  endforeach()
  set(files "${file}")
  if(file IN_LIST stand_ins)
    string(REPLACE "," ";" files "${windows_of_${file}}")
  endif()
  foreach(f ${files})
    math(EXPR n "${n} + 1")
    string(APPEND checks "build ${n}.checked: syntax ${f}\n  flags =${flags}\n")
  endforeach()
endforeach()

file(WRITE "${dir}/build.ninja" "rule syntax
  command = ${compiler} -fsyntax-only $flags -MD -MF $out.d $in && touch $out
  depfile = $out.d
  deps = gcc
  description = Windows syntax of $in
${checks}")
execute_process(COMMAND "${ninja}" -C "${dir}" -j ${JOBS} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "The parts on Qt do not compile for Windows (above)")
endif()
message(STATUS "The parts on Qt compile for Windows: ${n} files checked")
