# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64), without Qt:
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DQORVENT_WITH_QT=OFF
# (./bootstrap.sh windows does this). The programs are linked statically, so that no DLL of the
# compiler's has to lie beside them, and the test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The POSIX thread model: the C++ library's threads, mutexes and condition variables are there
# (the win32 model of g++ 12 has none of them).
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# A path's c_str() is wide text on Windows: printed with %s it shows one letter, so a format
# that does not fit its argument fails the build. g++ 12 warns wrongly of overlapping copies in
# std::string's operator+ at -O2 (GCC bug 105329).
set(CMAKE_CXX_FLAGS_INIT "-Werror=format -Wno-restrict")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test programs, and GoogleTest's discovery lists their tests, under wine, in a
# wine prefix of the build folder's own (made at the first start, some seconds) and without
# wine's debugging messages. Under wine the build machine's root is drive Z:, where the tests
# find the programs they run.
find_program(QORVENT_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
                                  ${QORVENT_WINE})
set(QORVENT_TEST_ROOT Z:)

# Header-only CLI11 and GoogleTest's sources come from the build machine's Debian packages
# (libcli11-dev, libgtest-dev): CLI11 through a root of its own that holds its CMake files and
# its headers alone, since the build machine's other headers are not Windows'; GoogleTest is
# built from /usr/src/googletest for Windows.
set(qorvent_host_root ${CMAKE_BINARY_DIR}/host-packages)
file(MAKE_DIRECTORY ${qorvent_host_root}/usr/include ${qorvent_host_root}/usr/share/cmake)
file(CREATE_LINK /usr/include/CLI ${qorvent_host_root}/usr/include/CLI SYMBOLIC)
file(CREATE_LINK /usr/share/cmake/CLI11 ${qorvent_host_root}/usr/share/cmake/CLI11 SYMBOLIC)
list(APPEND CMAKE_FIND_ROOT_PATH ${qorvent_host_root})
set(QORVENT_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
