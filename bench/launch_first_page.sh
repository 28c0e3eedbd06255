#!/bin/sh
# Launch to first page painted: our reader beside the engine's own viewer
# (`mupdf`, Debian's mupdf package), each started from the command line on
# the same fresh Xvfb screen, timed by polling the screen until the page is
# there: in the middle of the screen, where both show the first page, mostly
# white (the page) with some dark pixels (its text). Runs alternate; prints
# min and median of each and the ratios.
#
#   bench/launch_first_page.sh QUILLNEST_BINARY FILE [RUNS=5] [DISPLAY_NUMBER=91]
#
# Needs Xvfb, python3 and mupdf; none of them is needed to build or test.
set -eu
app=$1
file=$2
runs=${3:-5}
disp=:${4:-91}

Xvfb "$disp" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
home=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$home"' EXIT
sleep 1

# Polls the screen through Xlib (a grab takes milliseconds) and prints the
# seconds since the start time it reads on its input (from `date +%s.%N`)
# when the page is on screen, or -1 after 30 seconds. It says "ready" once
# it can grab: starting Python and Xlib takes longer here than either
# program takes to show its page, so the launch waits for it, or both
# would be timed as the poller's own start.
cat > "$home/poll.py" <<'PY'
import ctypes, ctypes.util, sys, time
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]
libc = ctypes.CDLL(None)
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
W, H = 640, 512
x.XGetImage(d, root, 0, 0, 1, 1, 0xffffffff, 2)
print("ready", flush=True)
start = float(sys.stdin.readline())
while time.time() - start < 30:
    img = x.XGetImage(d, root, 320, 256, W, H, 0xffffffff, 2)  # ZPixmap
    if img:
        im = ctypes.cast(img, ctypes.POINTER(XImage)).contents
        g = ctypes.string_at(im.data, im.bytes_per_line * im.height)[1::4]  # green of BGRX
        libc.free(ctypes.c_void_p(im.data))
        libc.free(ctypes.c_void_p(img))
        dark = len(g) - len(g.translate(None, bytes(range(80))))
        white = len(g) - len(g.translate(None, bytes(range(245, 256))))
        if white > 0.3 * len(g) and dark > 400:
            print("%.3f" % (time.time() - start))
            sys.exit(0)
    time.sleep(0.005)
print(-1)
PY

# Seconds from start to the page on screen, for one launch.
launch() {
    rm -f "$home/to" "$home/from"
    mkfifo "$home/to" "$home/from"
    DISPLAY=$disp python3 "$home/poll.py" <"$home/to" >"$home/from" &
    poller=$!
    exec 3>"$home/to" 4<"$home/from"
    if ! read -r ready <&4 || [ "$ready" != ready ]; then
        # The poller could not grab the screen: no figure for this launch.
        exec 3>&- 4<&-
        wait "$poller" 2>/dev/null || true
        echo -1
        return
    fi
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 &
    pid=$!
    echo "$start" >&3
    read -r seen <&4
    echo "$seen"
    exec 3>&- 4<&-
    wait "$poller" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sleep 0.5
}

ours=""
ref=""
for _ in $(seq 1 "$runs"); do
    ours="$ours $(HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home \
        QT_QPA_PLATFORM=xcb DISPLAY=$disp launch "$app" "$file")"
    ref="$ref $(DISPLAY=$disp launch mupdf "$file")"
done
python3 - "$ours" "$ref" <<'PY'
import statistics, sys
# -1: the page never showed, or the screen could not be polled.
ours = [float(x) for x in sys.argv[1].split() if float(x) >= 0]
ref = [float(x) for x in sys.argv[2].split() if float(x) >= 0]
if not ours or not ref:
    sys.exit("no launch was timed")
print("launch to first page painted (s), %d alternating runs" % len(ours))
print("ours   min %.3f median %.3f   runs %s" % (min(ours), statistics.median(ours), " ".join("%.3f" % x for x in ours)))
print("mupdf  min %.3f median %.3f   runs %s" % (min(ref), statistics.median(ref), " ".join("%.3f" % x for x in ref)))
print("ratio  min %.3f median %.3f" % (min(ours) / min(ref), statistics.median(ours) / statistics.median(ref)))
PY
