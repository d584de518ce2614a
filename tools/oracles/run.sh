#!/usr/bin/env bash
# Runs one oracle script with the pinned npm packages on the module path.
# Usage: tools/oracles/run.sh <script.mjs> [args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
script="$1"; shift
# ES modules resolve packages next to the script, so run a copy placed beside
# the installed packages.
tmp="$root/third_party/npm/.oracle-$(basename "$script")"
cp "$here/$script" "$tmp"
trap 'rm -f "$tmp"' EXIT
node "$tmp" "$@"
