#!/usr/bin/env bash
# Builds the benchmark, makes the long movie if needed and runs both readers
# on it; prints the ratio of our reader's time to libavformat's.
set -euo pipefail
cd "$(dirname "$0")/../.."
movie=$(bench/mp4/make_long_movie.sh "${1:-}")
cmake --build build --target bench-mp4-reader >/dev/null
PANOVIEW_BENCH_MOVIE=$movie build/bin/bench-mp4-reader --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_min_time=1
