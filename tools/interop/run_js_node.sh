#!/usr/bin/env bash
# Starts the js-libp2p interop node. ES modules resolve packages beside the
# script, so it runs from a copy placed beside the installed packages.
# Usage: tools/interop/run_js_node.sh [npm folder or its node_modules] [node arguments...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
npm_dir="${1:-${TLK_NPM_DIR:-$here/../../third_party/npm}}"
shift || true
if [ "$(basename "$npm_dir")" = node_modules ]; then npm_dir="$(dirname "$npm_dir")"; fi
if ! command -v node >/dev/null || [ ! -d "$npm_dir/node_modules/libp2p" ]; then
  echo "interop: node or the npm packages are missing; run make deps" >&2
  exit 3
fi
for f in js_node.mjs polyfill.mjs; do
  tmp="$(mktemp "$npm_dir/.interop-$f.XXXXXX")"
  cp "$here/$f" "$tmp"
  mv -f "$tmp" "$npm_dir/.interop-$f"
done
cd "$npm_dir"
exec node --import "./.interop-polyfill.mjs" "./.interop-js_node.mjs" "$@"
