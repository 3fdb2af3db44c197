#!/usr/bin/env bash
# The real calibrator program as a whole process, on a virtual X display (xvfb-run, xdotool)
# against qorvent-sim in a process of its own at 9600 baud: its processor time, read from
# /proc, while idle and while a lamp measurement of the water blank runs, and the frames per
# second against what the link carries (the simulator logs each request it answers).
#   bench/calibrator/whole_process.sh [BUILD_DIR] [SECONDS]
# CALIBRATOR=path times another build of the program (a baseline) against the same simulator.
# Run it under xvfb-run: xvfb-run -a -s "-screen 0 1024x768x24" bench/calibrator/whole_process.sh
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-20}
work=$(mktemp -d)
cleanup() {
    [ -n "${calibrator:-}" ] && kill "$calibrator" 2>/dev/null
    [ -n "${simulator:-}" ] && kill "$simulator" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The field folder: the program, its calibration file and the port map the simulator fills.
cp "${CALIBRATOR:-$build/calibrator/app/calibrator}" "$work/calibrator"
cp "$(dirname "$0")/../../examples/Calibrat.dat" "$work/"
"$build/simulator/qorvent-sim" --map "$work/comports.txt" --port 1 --baud 9600 \
    >"$work/sim.out" 2>"$work/sim.err" &
simulator=$!
while [ ! -s "$work/comports.txt" ]; do sleep 0.1; done

"$work/calibrator" >"$work/cal.out" 2>"$work/cal.err" &
calibrator=$!
window=""
for _ in $(seq 50); do
    window=$(xdotool search --name "QORVENT Field fluorometer" 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "no calibrator window" >&2; exit 1; }

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$calibrator/stat"; }
share() {  # processor ticks over wall seconds, as a percentage of one core
    awk -v t="$1" -v s="$2" -v k="$ticks" 'BEGIN { printf "%.2f", 100 * t / k / s }'
}
requests() { grep -c 'received "O"' "$work/sim.err" || true; }

sleep 2  # start-up over
idle0=$(cpu)
sleep "$seconds"
idle=$(( $(cpu) - idle0 ))

# The water blank (first item of the list, after the second: older builds took no click on the
# item already highlighted), then Start, where the panel puts them.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 60)) $((Y + 53)) click 1
sleep 0.3
xdotool mousemove $((X + 60)) $((Y + 45)) click 1
sleep 0.5
xdotool mousemove $((X + 50)) $((Y + HEIGHT - 23)) click 1  # Start, in the bottom row
sleep 2  # the first lines
measure0=$(cpu)
frames0=$(requests)
start=$(date +%s.%N)
sleep "$seconds"
measure=$(( $(cpu) - measure0 ))
frames=$(( $(requests) - frames0 ))
wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
[ "$frames" -gt 0 ] || echo "no frame came in: did the clicks miss the list or Start?" >&2

# 148 characters, CR and LF at 10 bits a byte.
awk -v f="$frames" -v w="$wall" 'BEGIN {
    link = 9600 / 10 / 150
    printf "frames per second       %.3f (link carries %.3f: %.1f %%)\n", f / w, link, 100 * f / w / link
}'
echo "CPU while measuring     $(share "$measure" "$wall") % of one core (whole process)"
echo "CPU while idle          $(share "$idle" "$seconds") % of one core (whole process)"
echo "load average            $(cut -d' ' -f1 /proc/loadavg)"
