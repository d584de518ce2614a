#!/usr/bin/env bash
# Times `bash .ci/run` the way CI runs it: a fresh clone of the committed HEAD,
# no compiler cache, optionally pinned to some cores with a job count. Prints
# the wall time, the CPU time of the whole run (user + system, children
# included), the load average before and after, and the ten slowest build
# steps from .ninja_log.
#
#   tools/ci_time.sh                      # every core, JOBS=nproc
#   tools/ci_time.sh --cores 0,1 --jobs 2 # as a 2-core CI machine
#   tools/ci_time.sh --build-only         # `make build` instead of .ci/run
#
# The clone and the full log stay in the folder it prints (--dir to choose).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cores="" jobs="" dir="" target=ci
while (($#)); do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --build-only) target=build; shift ;;
    *) echo "usage: $0 [--cores LIST] [--jobs N] [--dir DIR] [--build-only]" >&2; exit 2 ;;
  esac
done
dir=${dir:-$(mktemp -d /tmp/ci_time.XXXXXX)}
jobs=${jobs:-$(nproc)}
rm -rf "$dir/main"
git clone -q --no-local "$src" "$dir/main"
# CI lays shared/ beside the clone; the build does not read it, but keep the shape.
[ -d "$src/../shared" ] && [ ! -e "$dir/shared" ] && ln -s "$(cd "$src/../shared" && pwd)" "$dir/shared"

pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
if [ "$target" = ci ]; then run=(bash .ci/run); else run=(make build); fi

echo "ci_time: $(git -C "$dir/main" rev-parse --short HEAD) in $dir/main, cores ${cores:-all}, JOBS=$jobs"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# CPU time grows when other work shares the cores (hyper-threads, caches), so
# the run's mean one-minute load is printed beside it.
(while sleep 30; do cut -d' ' -f1 /proc/loadavg; done) >"$dir/load.txt" &
sampler=$!
trap 'kill "$sampler" 2>/dev/null || true' EXIT
start=$(date +%s)
set +e
(cd "$dir/main" && env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER \
  CCACHE_DISABLE=1 CI=true JOBS="$jobs" "${pin[@]}" /usr/bin/time -v -o "$dir/time.txt" \
  "${run[@]}" </dev/null >"$dir/run.log" 2>&1)
rc=$?
set -e
end=$(date +%s)
kill "$sampler" 2>/dev/null || true
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
load_mean=$(awk '{s += $1; n++} END {if (n) printf "%.1f", s / n; else print "n/a"}' "$dir/load.txt")

user=$(awk -F': ' '/User time/ {print $2}' "$dir/time.txt")
sys=$(awk -F': ' '/System time/ {print $2}' "$dir/time.txt")
echo "exit code:     $rc"
echo "wall time:     $((end - start)) s"
echo "CPU time:      $(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.0f s (%.1f min; user %.0f s, system %.0f s)", u + s, (u + s) / 60, u, s}')"
echo "load average:  before $load_before, after $load_after, mean during the run $load_mean"
if [ -f "$dir/main/build/.ninja_log" ]; then
  # A step with several outputs has one line per output: count it once.
  steps=$(awk -F'\t' 'NR > 1 && !seen[$1 FS $2 FS $5]++' "$dir/main/build/.ninja_log")
  echo "build steps:   $(wc -l <<<"$steps"), their times adding up to $(awk -F'\t' '{s += $2 - $1} END {printf "%.1f", s / 60000}' <<<"$steps") min"
  echo "slowest steps (s):"
  awk -F'\t' '{printf "%8.1f  %s\n", ($2 - $1) / 1000, $4}' <<<"$steps" | sort -rn | head -10
  # Where the steps' time went, by target (the steps' own wall times, so under
  # load they add up to more than the CPU time).
  echo "step time by target (min):"
  awk -F'\t' '{t = $4; if (t ~ /\.dir\//) { sub(/\.dir\/.*/, "", t); sub(/.*\//, "", t) } else t = "(other steps)";
       s[t] += ($2 - $1) / 60000; n[t]++}
       END {for (t in s) printf "%8.1f  %4d steps  %s\n", s[t], n[t], t}' <<<"$steps" | sort -rn | head -12
fi
grep -E '^(Total Test time|[0-9]+% tests passed)' "$dir/run.log" || true
echo "log: $dir/run.log"
exit $rc
