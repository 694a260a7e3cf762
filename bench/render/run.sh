#!/usr/bin/env bash
# Frames drawn per second by the render view under Xvfb with Mesa's software
# OpenGL, on all of the machine's cores and on two (taskset). Builds
# render_bench first. Extra arguments go to the benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PANOVIEW_BUILD_DIR:-$root/build}
cmake --build "$build" --target render_bench -j4 >/dev/null
bench="$build/bin/render_bench"
cores=$(nproc)
for set in "0-$((cores - 1))" "0-1"; do
  echo "== cores $set"
  taskset -c "$set" "$root/cmake/run-with-xvfb" "$bench" "$@"
done
