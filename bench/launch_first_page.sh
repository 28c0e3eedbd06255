#!/bin/sh
# Launch to first page painted: our reader beside reference programs, each
# started from the command line on the same Xvfb screen with a window
# manager (openbox) and a fresh home per launch, timed by polling the screen
# until the page is there: in the middle of the screen, where every program
# shows the first page, mostly page white with some dark pixels (its text).
#
#   bench/launch_first_page.sh [-r RUNS] [-d DISPLAY_NUMBER] [-p PROGRAMS]
#                              [-m MINIMAL_READER] QUILLNEST_BINARY FILE...
#
# PROGRAMS is a comma-separated list of
#   quillnest  the binary given
#   minimal    bench/minimal_reader of the same build tree (or -m): a minimal
#              Qt Widgets program that opens the file through our engine
#              library and shows page 1 in a label
#   mupdf      the engine's X11 viewer itself (/usr/lib/mupdf/mupdf-x11; the
#              `mupdf` command is a shell wrapper around it)
#   zathura, evince, qpdfview
# (all of them by default; one that is not installed is left out with a
# note). RUNS (5) launches of each program per file go round the programs in
# turn, so all meet the same load. For each file it prints every program's
# min and median and our ratio to each.
#
# Needs Xvfb, openbox and python3, and the references it runs; none of them
# is needed to build or test.
set -eu
runs=5
disp=:91
programs=quillnest,minimal,mupdf,zathura,evince,qpdfview
minimal=""
while getopts r:d:p:m: opt; do
    case $opt in
    r) runs=$OPTARG ;;
    d) disp=:$OPTARG ;;
    p) programs=$OPTARG ;;
    m) minimal=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
    sed -n '8,9p' "$0" >&2
    exit 2
fi
app=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
[ -n "$minimal" ] || minimal=$(dirname "$app")/../bench/minimal_reader

# The command line of each program; empty when it is not there.
command_of() {
    case $1 in
    quillnest) echo "$app" ;;
    minimal) [ -x "$minimal" ] && echo "$minimal" ;;
    mupdf) [ -x /usr/lib/mupdf/mupdf-x11 ] && echo /usr/lib/mupdf/mupdf-x11 ;;
    zathura | evince | qpdfview) command -v "$1" ;;
    *) echo "unknown program: $1" >&2; exit 2 ;;
    esac
}
chosen=""
for p in $(echo "$programs" | tr , ' '); do
    if [ -n "$(command_of "$p" || true)" ]; then
        chosen="$chosen $p"
    else
        echo "left out: $p (not found)" >&2
    fi
done

work=$(mktemp -d)
wm=""
Xvfb "$disp" -screen 0 1280x1024x24 -br -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
mkdir -p "$work/wm"
HOME=$work/wm XDG_CONFIG_HOME=$work/wm DISPLAY=$disp openbox >/dev/null 2>&1 &
wm=$!
sleep 1

# Polls the screen through Xlib (a grab takes milliseconds) and prints the
# seconds since the start time it reads on its input (from `date +%s.%N`)
# when the page is on screen, or -1 after 30 seconds. It says "ready" once
# it can grab: starting Python and Xlib takes longer than a program takes
# to show its page, so the launch waits for it, or every program would be
# timed as the poller's own start. Page white is near 255 in green, above
# the light grey of window backgrounds.
cat > "$work/poll.py" <<'PY'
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
        white = len(g) - len(g.translate(None, bytes(range(250, 256))))
        if white > 0.3 * len(g) and dark > 400:
            print("%.3f" % (time.time() - start))
            sys.exit(0)
    time.sleep(0.005)
print(-1)
PY

# Seconds from start to the page on screen, for one launch of a command in
# a fresh home.
launch() {
    home=$(mktemp -d "$work/home.XXXXXX")
    rm -f "$work/to" "$work/from"
    mkfifo "$work/to" "$work/from"
    DISPLAY=$disp python3 "$work/poll.py" <"$work/to" >"$work/from" &
    poller=$!
    exec 3>"$work/to" 4<"$work/from"
    if ! read -r ready <&4 || [ "$ready" != ready ]; then
        # The poller could not grab the screen: no figure for this launch.
        exec 3>&- 4<&-
        wait "$poller" 2>/dev/null || true
        echo -1
        return
    fi
    start=$(date +%s.%N)
    # In a session of its own, so whatever it starts goes with it.
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
        XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=xcb GDK_BACKEND=x11 DISPLAY=$disp \
        setsid "$@" >/dev/null 2>&1 &
    pid=$!
    echo "$start" >&3
    read -r seen <&4
    echo "$seen"
    exec 3>&- 4<&-
    wait "$poller" 2>/dev/null || true
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$home"
    sleep 0.5
}

results=$work/results
: >"$results"
for file in "$@"; do
    for _ in $(seq 1 "$runs"); do
        for p in $chosen; do
            echo "$file	$p	$(launch $(command_of "$p") "$file")" >>"$results"
        done
    done
done

python3 - "$results" "$runs" $chosen <<'PY'
import statistics, sys
results, runs, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times = {}
files = []
for line in open(results):
    f, p, t = line.rstrip("\n").split("\t")
    if f not in files:
        files.append(f)
    # -1: the page never showed, or the screen could not be polled.
    if float(t) >= 0:
        times.setdefault((f, p), []).append(float(t))
print("launch to first page painted (s), %d runs of each program in turn, fresh home each" % runs)
for f in files:
    print("\n%s" % f)
    print("%-10s %7s %7s %13s %13s   %s" % ("program", "min", "median", "ours/it min", "ours/it med", "runs"))
    ours = times.get((f, "quillnest"))
    for p in programs:
        t = times.get((f, p))
        if not t:
            print("%-10s %7s %7s %13s %13s   no launch timed" % (p, "-", "-", "-", "-"))
            continue
        lo, med = min(t), statistics.median(t)
        ratio = ("%13.3f %13.3f" % (min(ours) / lo, statistics.median(ours) / med)) if ours else "%13s %13s" % ("-", "-")
        print("%-10s %7.3f %7.3f %s   %s" % (p, lo, med, ratio, " ".join("%.3f" % x for x in t)))
PY
