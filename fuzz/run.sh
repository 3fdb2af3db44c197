#!/usr/bin/env bash
# Builds the fuzz targets in a build folder of their own and runs each in turn.
#   fuzz/run.sh [SECONDS] [TARGET...]
# SECONDS per target (default 10); without targets, every target. Inputs that libFuzzer finds
# interesting are kept in <build>/corpus/<target> and used again by the next run; a crash, a
# leak or a broken check is saved as <build>/findings/<target>-* and stops the script with
# status 1. QORVENT_FUZZ_BUILD_DIR names the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
shift || true
build_dir=${QORVENT_FUZZ_BUILD_DIR:-build-fuzz}

for tool in clang clang++; do
    command -v "$tool" >/dev/null || { echo "fuzz/run.sh: $tool is missing (./bootstrap.sh build installs it)" >&2; exit 2; }
done

# No compiler cache here: a damaged or stale cached object would show up as a false finding.
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DQORVENT_BUILD_FUZZ=ON -DQORVENT_BUILD_TESTS=OFF -DQORVENT_BUILD_BENCH=OFF
fi
cmake --build "$build_dir" --target fuzz --parallel "${QORVENT_JOBS:-2}"

seeds="$build_dir/seeds"
rm -rf "$seeds"
"$build_dir/fuzz/make_fuzz_seeds" "$seeds" examples

targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < "$build_dir/fuzz/fuzzers.txt"

mkdir -p "$build_dir/findings"
for t in "${targets[@]}"; do
    [ -n "$t" ] || continue
    [ -x "$build_dir/fuzz/${t}_fuzz" ] || { echo "fuzz/run.sh: no target $t" >&2; exit 2; }
    mkdir -p "$build_dir/corpus/$t" "$seeds/$t"
    echo "== $t: $seconds s"
    # A hang of more than 10 s on one input is a finding too.
    if ! "$build_dir/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -max_len=8192 \
        -artifact_prefix="$build_dir/findings/$t-" -print_final_stats=1 \
        "$build_dir/corpus/$t" "$seeds/$t" 2>"$build_dir/findings/$t.log"; then
        tail -n 60 "$build_dir/findings/$t.log" >&2
        echo "fuzz/run.sh: $t found a fault; see $build_dir/findings/" >&2
        exit 1
    fi
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$build_dir/findings/$t.log" || true
done
