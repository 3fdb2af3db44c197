#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the suite and runs one job:
#   ./bootstrap.sh demo   extract the bundled card image into a data file
#   ./bootstrap.sh test   run every test
#   ./bootstrap.sh build  only install and build
set -euo pipefail
cd "$(dirname "$0")"

job=${1:-demo}
build_dir=${QORVENT_BUILD_DIR:-build}
packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-base-private-dev
          libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
          qt6-charts-dev libqt6opengl6-dev qt6-svg-dev zlib1g-dev fonts-dejavu-core
          locales  # localedef and de_DE: the tests under a comma-decimal locale
          clang libclang-rt-14-dev)  # clang, libFuzzer and the sanitizer runtimes: fuzz/run.sh

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
    [ -f "$build_dir/build.ninja" ] ||
        cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build_dir" --parallel "$(nproc)"
}

demo() {
    local out="$build_dir/demo.mv"
    "$build_dir/cli/qorvent" extract --calibration examples/Calibrat.dat examples/flashcar.dat "$out"
    echo "First lines of $out:"
    head -n 8 "$out"
}

run_tests() {
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
}

install_missing
build
case "$job" in
    demo) demo ;;
    test) run_tests ;;
    build) ;;
    *) echo "usage: $0 [demo|test|build]" >&2; exit 2 ;;
esac
