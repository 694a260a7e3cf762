#!/usr/bin/env bash
# Decoding speed at 5760 x 2880, 4:2:0, quality 90 and 100: our decoder (its
# AVX2, SSE2 and scalar transforms) beside libjpeg-turbo's tjbench decoding to
# planar YUV, with its SIMD and with JSIMD_FORCENONE=1. Prints megapixels per
# second (best of the repetitions) and the ratios.
# Usage: bench/jpeg/tjbench_peer.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bench=$build/bin/bench-jpeg-decode
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
for tool in ffmpeg cjpeg tjbench python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A detailed picture: ffmpeg's test pattern with grain, lightly blurred.
ffmpeg -v error -f lavfi -i "testsrc2=s=5760x2880,noise=alls=24:allf=u,gblur=sigma=0.7,format=rgb24" \
  -frames:v 1 -y "$work/picture.ppm"
for q in 90 100; do
  cjpeg -quality $q -sample 2x2 -outfile "$work/q$q.jpg" "$work/picture.ppm"
done

PANOVIEW_JPEG_BENCH="$work/q90.jpg:$work/q100.jpg" "$bench" --benchmark_filter='BM_Decode/.*/scale:1' \
  --benchmark_repetitions=5 --benchmark_min_time=1 --benchmark_format=json > "$work/ours.json" 2>/dev/null

# tjbench: "Decomp to YUV" throughput in megapixels per second.
peer() {  # FILE ENV...
  local file=$1; shift
  env "$@" tjbench "$file" -yuv -nowrite -benchtime 5 -warmup 1 2>/dev/null |
    awk '/Decomp to YUV/ { getline; print $2; exit }'
}
for q in 90 100; do
  echo "q$q $(peer "$work/q$q.jpg" JSIMD_NOTHING=1) $(peer "$work/q$q.jpg" JSIMD_FORCENONE=1)"
done > "$work/peer.txt"

python3 - "$work/ours.json" "$work/peer.txt" <<'PY'
import json, sys
ours = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    parts = dict(p.split(":") for p in b["name"].split("/")[1:4])
    key = (int(parts["picture"]), int(parts["simd"]))
    ours[key] = max(ours.get(key, 0.0), b["MP/s"])
print(f"{'file':6} {'avx2':>8} {'sse2':>8} {'scalar':>8} {'peer SIMD':>10} {'peer scalar':>12}"
      f" {'avx2/peer SIMD':>15} {'avx2/peer scalar':>17} {'scalar/peer scalar':>19}")
for i, line in enumerate(open(sys.argv[2])):
    name, simd, scalar = line.split()
    simd, scalar = float(simd), float(scalar)
    a, s, n = ours[(i, 2)], ours[(i, 1)], ours[(i, 0)]
    print(f"{name:6} {a:8.1f} {s:8.1f} {n:8.1f} {simd:10.1f} {scalar:12.1f}"
          f" {a / simd:15.2f} {a / scalar:17.2f} {n / scalar:19.2f}")
print("(megapixels per second, best of the runs; ratios above 1: ours is faster)")
PY
