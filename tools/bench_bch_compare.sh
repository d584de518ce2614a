#!/bin/sh
# Signature and signature-hash rates of our Bitcoin Cash layer beside libauth's
# in node, with the ratio (ours / libauth). Run after `make build`:
#   tools/bench_bch_compare.sh [build-dir]
set -e
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ours=$("$BUILD/bench/bench_bch" --benchmark_format=json 2>/dev/null)
theirs=$(node tools/oracles/bench_libauth.mjs)
OURS="$ours" THEIRS="$theirs" node -e '
const ours = JSON.parse(process.env.OURS).benchmarks, theirs = JSON.parse(process.env.THEIRS);
console.log("operation".padEnd(16), "ours/s".padStart(12), "libauth/s".padStart(12), "ratio".padStart(8));
for (const b of ours) {
  const name = b.name.replace(/^BM_/, ""), mine = b.items_per_second, other = theirs[name];
  console.log(name.padEnd(16), mine.toFixed(0).padStart(12), other.toFixed(0).padStart(12), (mine / other).toFixed(2).padStart(8));
}'
