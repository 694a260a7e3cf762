#!/usr/bin/env bash
# The viewer as a person meets it, measured from outside under a private
# Xvfb server with Mesa's software OpenGL: the real program is started on a
# file and viewer_probe reads the screen and /proc.
#
# Files: an ordinary 512 x 600 photo, a 5760 x 2880 two-lens camera photo
# and a 3840 x 1920 two-lens camera video (30 frames a second, with sound),
# the camera files made with make-camera-fixture. Each shows one colour in
# the middle of the view, which tells when the picture is on the screen.
#
# For each file, on all cores and on two (taskset -c 0,1), the median of
# several runs of:
#   first   time from process start to the file's picture on the screen, s
#   idle    CPU (% of one core) and frames drawn per second, nothing moving
#           (the video paused with its play button)
#   play    the video playing at a 1280 x 720 view: CPU, frames drawn,
#           pictures shown and pictures dropped per second
# The peer is ffplay showing the same file in a 1280 x 720 window, measured
# the same way (first picture, idle CPU, CPU while the video plays); the
# ratio is ours / ffplay. CPU is the scheduler's exact account of all the
# program's threads (viewer_probe). With PANOVIEW_BENCH_BEFORE naming
# another build of the program (an earlier commit's), it is measured in the
# same runs, taking turns with ours, and printed beside it.
#
# Usage: bench/viewer/open_idle.sh [RUNS]   (default 5; PANOVIEW_BUILD_DIR
# names the build tree, PANOVIEW_BENCH_CORES the core sets, default
# "all 0,1"; PANOVIEW_BENCH_KEEP keeps the fixtures in that folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PANOVIEW_BUILD_DIR:-$root/build}
runs=${1:-5}
core_sets=${PANOVIEW_BENCH_CORES:-"all 0,1"}
if [ -z "${PANOVIEW_BENCH_NO_BUILD:-}" ]; then
  cmake --build "$build" --target panoview viewer_probe make-camera-fixture -j3 >/dev/null
fi
app=${PANOVIEW_BENCH_APP:-$build/bin/panoview}
probe=${PANOVIEW_BENCH_PROBE:-$build/bin/viewer_probe}
fixture="$build/bin/make-camera-fixture"
key=TEST-KEY-0123456

work=$(mktemp -d "${TMPDIR:-/tmp}/panoview-open-idle-XXXXXX")
files=${PANOVIEW_BENCH_KEEP:-$work/files}
mkdir -p "$files" "$work/home" "$work/run"
chmod 700 "$work/run"
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The colour every file shows in the middle of the view.
colour=0x28c83c
expect=40,200,60

make_files() {
  local f=$files
  [ -s "$f/photo.jpg" ] || ffmpeg -v error -f lavfi -i "color=c=$colour:s=512x600" -frames:v 1 -q:v 2 -y "$f/photo.jpg"
  if [ ! -s "$f/camera_photo.jpg" ]; then
    ffmpeg -v error -f lavfi -i "color=c=$colour:s=5760x2880" -frames:v 1 -q:v 2 -y "$f/camera_plain.jpg"
    "$fixture" --key "$key" --camera dual --from "$f/camera_plain.jpg" --out "$f/camera_photo.jpg"
  fi
  if [ ! -s "$f/camera_video.mp4" ]; then
    # Grain that changes every frame, so that decoding costs what a real
    # picture costs; its mean stays the colour.
    ffmpeg -v error -f lavfi -i "color=c=$colour:s=3840x1920:r=30:d=20,noise=alls=10:allf=t" \
      -f lavfi -i "sine=f=440:d=20:sample_rate=48000" -shortest \
      -c:v libx264 -preset ultrafast -crf 26 -g 30 -pix_fmt yuv420p -c:a aac -b:a 128k -y "$f/camera_plain.mp4"
    "$fixture" --key "$key" --camera dual --from "$f/camera_plain.mp4" --out "$f/camera_video.mp4"
  fi
}

# start_server WxH: a private Xvfb server of that screen size
start_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null || true
  fi
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  server=$!
  for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    sleep 0.05
  done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}

# median of the numbers on stdin ("-" when none)
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# field KEY from probe lines on stdin, medianed
field() { sed -n "s/.* \{0,1\}$1=\([0-9.]*\).*/\1/p" | median; }

# probe PROBE_ARGS... -- PROGRAM ARGS: one run's line
probe_once() {
  env HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config" \
    QT_QPA_PLATFORM=xcb PANOVIEW_CALIB_KEY=$key \
    "$probe" --expect "$expect" "$@" 2>/dev/null | sed "s/^/ /" || true
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }

make_files
# The window keeps the screen's ratio: the screen gets the ratio of a window
# whose view is 1280 x 720, from the bars measured in a first run.
start_server 1920x1080
calibration=$(probe_once --idle 0 -- "$app" "$files/photo.jpg")
window_h=$(sed -n 's/.* window=[0-9]*x\([0-9]*\).*/\1/p' <<<"$calibration")
view_h=$(sed -n 's/.* view=[0-9]*x\([0-9]*\).*/\1/p' <<<"$calibration")
[ -n "$window_h" ] && [ -n "$view_h" ] || { echo "the viewer did not show the photo: $calibration" >&2; exit 1; }
start_server "1280x$((720 + window_h - view_h))"
before=${PANOVIEW_BENCH_BEFORE:-}
echo "viewer: $app${before:+; before: $before}; peer: ffplay $(ffplay -version 2>/dev/null | head -n1 | awk '{print $3}')"
echo "medians of $runs runs; screen 1280x$((720 + window_h - view_h)); cpu in % of one core"

# show LABEL LINES PEER_LINES: one program's figures for the file
show() {
  local label=$1 lines=$2 peer=$3
  local first peer_first
  first=$(field first_picture_s <<<"$lines")
  peer_first=$(field first_picture_s <<<"$peer")
  printf '  %-7s first picture %ss (ffplay %ss, ratio %s)' "$label" "$first" "$peer_first" "$(ratio "$first" "$peer_first")"
  case $name in
    *.mp4)
      local play_cpu peer_cpu
      play_cpu=$(field play_cpu_pct <<<"$lines")
      peer_cpu=$(field play_cpu_pct <<<"$peer")
      printf '\n  %-7s playing at a %s view: cpu %s%% (ffplay %s%%, ratio %s), drawn/s %s, shown/s %s, dropped/s %s' \
        "" "$(sed -n 's/.* view=\([0-9x]*\).*/\1/p' <<<"$lines" | head -n1)" "$play_cpu" "$peer_cpu" \
        "$(ratio "$play_cpu" "$peer_cpu")" "$(field play_drawn_ps <<<"$lines")" \
        "$(field play_shown_ps <<<"$lines")" "$(field play_dropped_ps <<<"$lines")"
      printf '\n  %-7s paused: cpu %s%%, drawn/s %s\n' "" "$(field idle_cpu_pct <<<"$lines")" \
        "$(field idle_drawn_ps <<<"$lines")"
      ;;
    *)
      printf '\n  %-7s idle: cpu %s%% (ffplay %s%%), drawn/s %s\n' "" "$(field idle_cpu_pct <<<"$lines")" \
        "$(field idle_cpu_pct <<<"$peer")" "$(field idle_drawn_ps <<<"$lines")"
      ;;
  esac
}

for cores in $core_sets; do
  pin=()
  [ "$cores" != all ] && pin=(taskset -c "$cores")
  echo "== cores: $cores"
  for name in photo.jpg camera_photo.jpg camera_video.mp4; do
    file="$files/$name"
    ours_extra=() peer_extra=()
    case $name in *.mp4)
      ours_extra=(--view 1280x720 --play 5 --pause-button)
      peer_extra=(--play 5 --idle 0) ;;
    esac
    ours="" earlier="" peer=""
    # Runs take turns, so that a change in the machine's load falls on all.
    for _ in $(seq "$runs"); do
      ours+=$(probe_once --stats "$work/stats" "${ours_extra[@]}" -- "${pin[@]}" "$app" "$file")$'\n'
      if [ -n "$before" ]; then
        earlier+=$(probe_once --stats "$work/stats" "${ours_extra[@]}" -- "${pin[@]}" "$before" "$file")$'\n'
      fi
      peer+=$(probe_once "${peer_extra[@]}" -- "${pin[@]}" ffplay -loglevel quiet -x 1280 -y 720 "$file")$'\n'
    done
    echo "$name"
    [ -n "$before" ] && show before "$earlier" "$peer"
    show ours "$ours" "$peer"
  done
done
