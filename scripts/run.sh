#!/usr/bin/env bash
# Starts the game: the host TideLurker from the build's deliverables folder.
# Without a display there is no window to show, so it says so and returns
# instead of failing or waiting (the stand-alone node is not built yet).
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$BUILD_DIR/bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "TideLurker: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the game window cannot open."
  echo "The game is built in $BIN (TideLurker, App.so, tlk_1_0.so); run it from a desktop session."
  echo "Run 'make test' to exercise it, or 'make screenshots' to see its screens."
  exit 0
fi
exec "$BIN/TideLurker"
