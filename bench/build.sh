#!/usr/bin/env bash
# The first run's build: the README's run command (scripts/run) builds the
# window, torvane and the sandbox in a fresh clone. This times that build,
# configure included and ccache off, for this commit and for the anchor
# commit (the build before this round's work on it), each in a clone of its
# own, one after the other in the same run, and prints the ratio.
# TORVANE_BENCH_BUILD_ARGS adds CMake arguments to this commit's build (for
# example -DTORVANE_PCH=ON).
# It takes many minutes on two cores, so bench/run runs it only when asked:
#   TORVANE_BENCH_BUILD=1 bench/run        or        bash bench/build.sh
# TORVANE_BENCH_BUILD_ANCHOR names another anchor commit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# bench/run passes its build folder, which this does not use.
if [ $# -gt 0 ] && [ "${TORVANE_BENCH_BUILD:-0}" != 1 ]; then
  echo "build.sh: skipped (TORVANE_BENCH_BUILD=1 times the first run's build; it takes many minutes)" >&2
  exit 0
fi
anchor=${TORVANE_BENCH_BUILD_ANCHOR:-04e3083}
head=$(git -C "$root" rev-parse HEAD)
targets="torvane-demo torvane torvane-sandbox"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seconds that scripts/build takes in a fresh clone of COMMIT.
time_build() {
  local commit=$1 clone="$work/$2" start end
  shift 2
  git clone --quiet --no-checkout "$root" "$clone"
  git -C "$clone" checkout --quiet "$commit"
  start=$(date +%s.%N)
  CCACHE_DISABLE=1 TORVANE_BUILD_TARGETS="$targets" bash "$clone/scripts/build" "$@" >"$clone.log" 2>&1 ||
    { echo "build.sh: the build of $commit failed:" >&2; tail -n 20 "$clone.log" >&2; exit 1; }
  end=$(date +%s.%N)
  rm -rf "$clone"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }'
}

anchor_s=$(time_build "$anchor" anchor)
# shellcheck disable=SC2086
head_s=$(time_build "$head" head ${TORVANE_BENCH_BUILD_ARGS:-})
echo "build of $targets from a fresh clone, ccache off: ${head_s} s at ${head:0:7}, ${anchor_s} s at $anchor" >&2
awk -v h="$head_s" -v a="$anchor_s" 'BEGIN {
  r = h / a
  printf "figure first run build vs %s: %.2fx (target <= 0.60) %s\n", "'"$anchor"'", r, (r <= 0.6 ? "ok" : "MISSED")
}'
