#!/usr/bin/env bash
# Times whole engine runs against the ffmpeg tool, side by side in one script:
#  1. a stream-copy cut of a 60-second 3840 x 2160 H.264 + AAC clip
#     ("-ss 00:00:10 -t 00:00:30 ... -c copy"), target: within 1.1 times the
#     tool's time;
#  2. a plain encode of a 10-second 1920 x 1080 clip with the application's
#     medium vector (frames as they are), target: within 5% of the tool's
#     frames per second with the same libx264 settings.
# Usage: bench/run/run_peer.sh [BUILD_DIR]   (default: build)
# Each figure is the best of RUNS runs (default 3): on a shared machine the
# quietest run measures the code.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
ours=$build/bin/panoview-transcode
runs=${RUNS:-3}
[ -x "$ours" ] || { echo "build $ours first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making fixtures in $work ..." >&2
ffmpeg -v error -f lavfi -i "testsrc2=size=3840x2160:rate=30" -f lavfi -i "sine=sample_rate=48000" \
  -t 60 -c:v libx264 -preset ultrafast -g 30 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2 "$work/uhd.mp4"
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=sample_rate=48000" \
  -t 10 -c:v libx264 -preset veryfast -g 30 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2 "$work/hd.mp4"

best_of() {  # best_of COMMAND...: least wall time in seconds over $runs runs
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

cut=(-ss 00:00:10 -t 00:00:30 -i "$work/uhd.mp4" -c copy)
ours_cut=$(best_of "$ours" -- -d "${cut[@]}" -y "$work/ours_cut.mp4")
peer_cut=$(best_of ffmpeg -v error "${cut[@]}" -y "$work/peer_cut.mp4")

medium=(-i "$work/hd.mp4" -b:v 10000k -profile:v main -preset veryfast -refs 2 -bf 1)
ours_enc=$(best_of "$ours" -- -d "${medium[@]}" -y "$work/ours_enc.mp4")
peer_enc=$(best_of ffmpeg -v error "${medium[@]}" -y "$work/peer_enc.mp4")
frames=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets \
  -of csv=p=0 "$work/ours_enc.mp4")
peer_frames=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets \
  -of csv=p=0 "$work/peer_enc.mp4")

printf 'cores: %s\n' "$(nproc)"
printf 'copy cut 4K 30 s:   ours %.3f s   ffmpeg %.3f s   ratio %.2f (target <= 1.10)\n' \
  "$ours_cut" "$peer_cut" "$(echo "$ours_cut / $peer_cut" | bc -l)"
ours_fps=$(echo "$frames / $ours_enc" | bc -l)
peer_fps=$(echo "$peer_frames / $peer_enc" | bc -l)
printf 'encode 1080p medium: ours %.1f fps   ffmpeg %.1f fps   ratio %.3f (target >= 0.95)\n' \
  "$ours_fps" "$peer_fps" "$(echo "$ours_fps / $peer_fps" | bc -l)"
