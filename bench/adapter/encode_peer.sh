#!/usr/bin/env bash
# Times a whole two-lens conversion with the application's medium vector
# against ffmpeg's v360 + libx264 pipeline at the same settings, and against
# our own encoding of the same frames without stitching, side by side.
# Usage: bench/adapter/encode_peer.sh [BUILD_DIR]   (default: build)
# Runs on every core, then again confined to two cores.
# The fixture is a 10-second two-lens 3840 x 1920 camera video drawn by
# make-camera-fixture from ffmpeg's testsrc2; the sides take turns, three
# rounds (ROUNDS=N for more), and each side's quietest run counts (the
# machine may be shared). The stitched share is also given as the median of
# each round's own ratio, which a burst of load on one run moves less, and
# beside it the processor time of both of our sides (all threads, user and
# system): while the encoder keeps every core busy, the stitched share
# follows the ratio of the two.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
transcode=$build/bin/panoview-transcode
fixture=$build/bin/make-camera-fixture
seconds=${SECONDS_OF_VIDEO:-10}
for p in "$transcode" "$fixture"; do [ -x "$p" ] || { echo "build $p first" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key=BENCH-KEY-012345
vector=(-b:v 10000k -profile:v main -preset veryfast -refs 2 -bf 1)

ffmpeg -v error -f lavfi -i "testsrc2=s=3840x1920:r=30" -f lavfi -i "sine=f=440:sample_rate=48000" \
  -ac 2 -t "$seconds" -c:v libx264 -preset ultrafast -qp 16 -c:a aac -shortest "$work/scene.mp4"
"$fixture" --key "$key" --camera dual --fov 200 --scene "$work/scene.mp4" --out "$work/dual.mp4" \
  > /dev/null 2>&1
frames=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets \
  -of csv=p=0 "$work/dual.mp4")

# Wall and processor seconds (user + system of every thread) of a command,
# as "wall cpu".
times_of() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
  awk '{ print $1, $2 + $3 }' <<< "$t"
}
least() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# The three sides take turns, so that a change of load on a shared machine
# falls on all of them; each keeps its quietest run. The first argument is a
# command prefix (taskset for the two-core run, or nothing).
mkdir -m 700 "$work/nokey"
fps() { echo "$frames / $1" | bc -l; }
# Our two sides, each after an optional command prefix: stitched with the
# fixture's key, and the same frames unstitched without it.
stitched() {
  "$@" env PANOVIEW_CALIB_KEY="$key" "$transcode" -- -y -i "$work/dual.mp4" "${vector[@]}" "$work/ours.mp4"
}
unstitched() {
  "$@" env -u PANOVIEW_CALIB_KEY XDG_CONFIG_HOME="$work/nokey" "$transcode" -- -y -i "$work/dual.mp4" \
    "${vector[@]}" "$work/plain.mp4"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
compare() {
  local label=$1; shift
  local ours="" plain="" peer="" o p t oc pc shares=() ours_cpu=() plain_cpu=()
  # One untimed run of each side first: the first run after the fixture is
  # made starts with memory the kernel has handed back to the host, which
  # a virtual machine faults in again slowly, and would fall on one side.
  stitched "$@" > /dev/null 2>&1
  unstitched "$@" > /dev/null 2>&1
  for _ in $(seq "${ROUNDS:-3}"); do
    read -r o oc < <(times_of stitched "$@")
    read -r p pc < <(times_of unstitched "$@")
    ours_cpu+=("$oc")
    plain_cpu+=("$pc")
    ours=$(least "$ours" "$o")
    plain=$(least "$plain" "$p")
    shares+=("$(echo "100 * $p / $o" | bc -l)")
    read -r t _ < <(times_of "$@" ffmpeg -v error -y -i "$work/dual.mp4" \
      -vf "v360=dfisheye:e:ih_fov=200:iv_fov=200" -c:v libx264 "${vector[@]}" "$work/peer.mp4")
    peer=$(least "$peer" "$t")
  done
  printf '%s, frames: %s (3840x1920 two-lens, medium vector)\n' "$label" "$frames"
  printf '  ffmpeg v360 + libx264:        %7.2f s  %6.2f fps\n' "$peer" "$(fps "$peer")"
  printf '  ours, stitched:               %7.2f s  %6.2f fps  (%.2fx ffmpeg)\n' "$ours" \
    "$(fps "$ours")" "$(echo "$peer / $ours" | bc -l)"
  printf '  ours, same frames unstitched: %7.2f s  %6.2f fps  (stitched at %.0f%%)\n' "$plain" \
    "$(fps "$plain")" "$(echo "100 * $plain / $ours" | bc -l)"
  printf '  stitched at, round by round:  %s(median %.1f%%)\n' \
    "$(printf '%.1f%% ' "${shares[@]}")" "$(median "${shares[@]}")"
  local oc_med pc_med
  oc_med=$(median "${ours_cpu[@]}")
  pc_med=$(median "${plain_cpu[@]}")
  printf '  processor time (median):      stitched %.1f ms, unstitched %.1f ms per frame;\n' \
    "$(echo "1000 * $oc_med / $frames" | bc -l)" "$(echo "1000 * $pc_med / $frames" | bc -l)"
  printf '                                the stitch adds %.1f%% (with every core busy: stitched near %.1f%%)\n' \
    "$(echo "100 * ($oc_med - $pc_med) / $pc_med" | bc -l)" "$(echo "100 * $pc_med / $oc_med" | bc -l)"
}
compare "all $(nproc) cores"
compare "two cores (taskset -c 0,1)" taskset -c 0,1
