#!/usr/bin/env bash
# Times detail-boost-run against two peers on the same raw frames, each on one
# thread: ffmpeg's unsharp and eq filters (a detail and brightness chain), and
# OpenCV's pyrDown/pyrUp building and collapsing a five-level Laplacian
# pyramid of the luma (timed inside Python, without file I/O). Prints frame
# rates and ratios. Usage: compare_detail_boost.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
boost=$(realpath "${1:-build}/bin/detail-boost-run")
count=${2:-40}
scratch=$(mktemp -d)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT

# Wall-clock seconds that a command takes.
seconds_of() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

opencv_seconds() {
  /usr/bin/python3 - "$@" <<'PY'
import sys, time
import cv2
import numpy as np
cv2.setNumThreads(1)
path, w, h, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
frame = w * h * 3 // 2
data = np.fromfile(path, dtype=np.uint8)
total = 0.0
for f in range(n):
    y = data[f * frame:f * frame + w * h].reshape(h, w).astype(np.int16)
    t = time.perf_counter()
    levels, g = [], y
    for _ in range(4):
        small = cv2.pyrDown(g)
        levels.append(cv2.subtract(g, cv2.pyrUp(small, dstsize=(g.shape[1], g.shape[0]))))
        g = small
    for lap in reversed(levels):
        g = cv2.add(cv2.pyrUp(g, dstsize=(lap.shape[1], lap.shape[0])), lap)
    np.clip(g, 0, 255).astype(np.uint8)
    total += time.perf_counter() - t
print(total)
PY
}

for size in 3840x1920 1920x960; do
  yuv="$scratch/$size.yuv"
  ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$count" \
    -vf "eq=brightness=-0.25,noise=c0s=10:c0f=t" -pix_fmt yuv420p -f rawvideo "$yuv"
  cat "$yuv" > /dev/null
  chain=$(seconds_of ffmpeg -v error -filter_threads 1 -threads 1 -f rawvideo -pix_fmt yuv420p \
    -s "$size" -i "$yuv" -vf unsharp=5:5:1.0:5:5:0,eq=gamma=1.3 -f null -)
  pyramid=$(opencv_seconds "$yuv" "${size%x*}" "${size#*x}" "$count")
  ours=$(seconds_of "$boost" --tone 1 --gain 1 "$yuv" /dev/null --size "$size")
  printf '%-10s ffmpeg unsharp,eq %6.1f fps | OpenCV pyramid (luma, compute only) %6.1f fps | detail-boost-run %6.1f fps | ratios %.2f, %.2f\n' \
    "$size" "$(echo "$count / $chain" | bc -l)" "$(echo "$count / $pyramid" | bc -l)" \
    "$(echo "$count / $ours" | bc -l)" "$(echo "$chain / $ours" | bc -l)" "$(echo "$pyramid / $ours" | bc -l)"
done
