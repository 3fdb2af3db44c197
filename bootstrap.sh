#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the suite and runs one job:
#   ./bootstrap.sh demo          build what the demo runs; extract the bundled card image
#   ./bootstrap.sh test          build everything and run every test
#   ./bootstrap.sh build         only install the packages and build everything
#   ./bootstrap.sh install DIR   build the programs and lay out the field folder in DIR
#   ./bootstrap.sh package       the field folder as an archive, build/qorvent-<version>-*.tar.gz
#   ./bootstrap.sh windows       the Windows programs and their tests, with MinGW-w64 and
#                                without Qt, into build-windows/ (the tests run under wine:
#                                ctest --test-dir build-windows)
#   ./bootstrap.sh package-windows   their portable archive,
#                                build-windows/qorvent-<version>-Windows-x86_64.zip
# demo, install and package install only what the programs need; test and build also what
# the tests need, clang with its sanitizer and fuzzer runtimes for .ci/run and fuzz/run.sh, and
# clang-format; windows and package-windows the cross compiler and wine.
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")"

job=${1:-demo}
build_dir=${QORVENT_BUILD_DIR:-build}
program_packages=(g++ cmake ninja-build
                  pkg-config                  # Qt's CMake files read its libraries' versions
                  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-charts-dev
                  libqt6opengl6-dev           # Qt Charts' CMake files need it; only recommended
                  qt6-svg-dev libcli11-dev
                  fonts-dejavu-core)          # the text of the plot pictures drawn offscreen
test_packages=(libgtest-dev
               qt6-base-private-dev        # real clicks sent to a window during a capture
               locales                     # localedef: the tests under German and Turkish locales
               clang libclang-rt-14-dev    # the sanitizer build of .ci/run and fuzz/run.sh
               clang-format)               # .ci/run checks the layout of every C++ file

windows_packages=(cmake ninja-build
                  g++-mingw-w64-x86-64        # the cross compiler for 64-bit Windows
                  wine wine64                 # runs the Windows test programs
                  libcli11-dev libgtest-dev)  # header-only CLI11 and GoogleTest's sources
windows_dir=${QORVENT_WINDOWS_BUILD_DIR:-build-windows}

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Whether the build folder was configured with the tests and benchmarks.
with_tests() { grep -q '^QORVENT_BUILD_TESTS:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; }

# The programs alone: a build folder made here leaves the tests and benchmarks out until a
# job needs them; one made for the tests builds the programs as well.
build_programs() {
    install_missing "${program_packages[@]}"
    [ -f "$build_dir/build.ninja" ] ||
        cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DQORVENT_BUILD_TESTS=OFF -DQORVENT_BUILD_BENCH=OFF
    cmake --build "$build_dir" --parallel "$(nproc)" --target "$@"
}

build_all() {
    install_missing "${program_packages[@]}" "${test_packages[@]}"
    if [ ! -f "$build_dir/build.ninja" ] || ! with_tests; then
        cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DQORVENT_BUILD_TESTS=ON -DQORVENT_BUILD_BENCH=ON
    fi
    cmake --build "$build_dir" --parallel "$(nproc)"
}

demo() {
    build_programs qorvent-files  # the program qorvent, without qorvent-qt
    local out="$build_dir/demo.mv"
    "$build_dir/cli/qorvent" extract --calibration examples/Calibrat.dat examples/flashcar.dat "$out"
    echo "First lines of $out:"
    head -n 8 "$out"
}

field_programs=(flash calibrator serial fieldsetup thinout qorvent-files qorvent-qt qorvent-sim)

install_folder() {
    local dir=$1
    [ -n "$dir" ] || { echo "usage: $0 install DIR" >&2; exit 2; }
    [[ $dir = /* ]] || dir=$caller_dir/$dir
    if [ -e "$dir" ] && [ ! -d "$dir" ]; then echo "$dir is a file, not a folder" >&2; exit 2; fi
    build_programs "${field_programs[@]}"
    cmake --install "$build_dir" --prefix "$dir" --strip
    if find "$dir" -maxdepth 1 -type f -iname calibrat.dat | grep -q .; then
        echo "The field folder is $dir; its calibration file was kept as it was."
    else
        echo "The field folder is $dir; put the instrument's Calibrat.dat there (see $dir/field-laptop.md)."
    fi
}

package() {
    build_programs "${field_programs[@]}"
    (cd "$build_dir" && cpack -G TGZ)
}

run_tests() {
    build_all
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
}

# The parts without Qt for Windows, statically linked, with their tests; wine's prefix lives in
# the build folder, and its first start (which makes it, some seconds) happens here rather than
# in the first test.
build_windows() {
    install_missing "${windows_packages[@]}"
    [ -f "$windows_dir/build.ninja" ] ||
        cmake -S . -B "$windows_dir" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
            -DCMAKE_BUILD_TYPE=Release -DQORVENT_WITH_QT=OFF -DQORVENT_BUILD_TESTS=ON \
            -DQORVENT_BUILD_BENCH=OFF
    cmake --build "$windows_dir" --parallel "$(nproc)"
    [ -d "$windows_dir/wine-prefix" ] ||
        WINEPREFIX=$PWD/$windows_dir/wine-prefix WINEDEBUG=-all wineboot --init
}

package_windows() {
    build_windows
    (cd "$windows_dir" && cpack -G ZIP)
}

case "$job" in
    demo) demo ;;
    test) run_tests ;;
    build) build_all ;;
    install) install_folder "${2:-}" ;;
    package) package ;;
    windows) build_windows ;;
    package-windows) package_windows ;;
    *) echo "usage: $0 [demo|test|build|install DIR|package|windows|package-windows]" >&2; exit 2 ;;
esac
