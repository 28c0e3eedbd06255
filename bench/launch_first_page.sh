#!/bin/sh
# Launch to first page painted: our reader beside the engine's own viewer
# (`mupdf`, Debian's mupdf package), each started from the command line on
# a fresh Xvfb screen, timed by polling the screen until the page's text
# (dark pixels in the middle of the screen, where both show the page)
# appears. Runs alternate; prints min and median of each and the ratios.
#
#   bench/launch_first_page.sh QUILLNEST_BINARY FILE [RUNS=5] [DISPLAY_NUMBER=91]
#
# Needs Xvfb, imagemagick (import) and mupdf; none of them is needed to
# build or test.
set -eu
app=$1
file=$2
runs=${3:-5}
disp=:${4:-91}

Xvfb "$disp" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
home=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$home"' EXIT

# Dark pixels in the middle half of the screen.
dark_pixels() {
    DISPLAY=$disp import -silent -window root -crop 640x512+320+256 -depth 8 rgb:- 2>/dev/null |
        python3 -c '
import sys
d = sys.stdin.buffer.read()
n = 0
for i in range(0, len(d) - 2, 3):
    if d[i] + d[i + 1] + d[i + 2] < 240:
        n += 1
print(n)'
}

# Seconds from start to the page's text on screen, for one launch.
launch() {
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 &
    pid=$!
    seconds=-1
    for _ in $(seq 1 300); do
        if [ "$(dark_pixels)" -gt 400 ]; then
            seconds=$(echo "$(date +%s.%N) - $start" | bc)
            break
        fi
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sleep 0.3
    echo "$seconds"
}

ours=""
ref=""
for _ in $(seq 1 "$runs"); do
    ours="$ours $(HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data QT_QPA_PLATFORM=xcb DISPLAY=$disp launch "$app" "$file")"
    ref="$ref $(DISPLAY=$disp launch mupdf "$file")"
done
python3 - "$ours" "$ref" <<'PY'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
ref = [float(x) for x in sys.argv[2].split()]
print("launch to first page painted (s), %d alternating runs" % len(ours))
print("ours   min %.3f median %.3f   runs %s" % (min(ours), statistics.median(ours), " ".join("%.3f" % x for x in ours)))
print("mupdf  min %.3f median %.3f   runs %s" % (min(ref), statistics.median(ref), " ".join("%.3f" % x for x in ref)))
print("ratio  min %.3f median %.3f" % (min(ours) / min(ref), statistics.median(ours) / statistics.median(ref)))
PY
