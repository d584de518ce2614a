#!/usr/bin/env bash
# Starts the game. With a display (DISPLAY or WAYLAND_DISPLAY), the host
# TideLurker runs in its own working folder GAME_DIR (default build/game),
# where the game keeps its log, database and chain data, since those paths
# resolve against the working directory.
# Without a display there is no window to show, so it says so and returns.
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  GAME_DIR=${GAME_DIR:-$BUILD_DIR/game}
  mkdir -p "$GAME_DIR"
  cd "$GAME_DIR"
  exec "$BIN/TideLurker"
fi
echo "TideLurker: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the game window cannot open."
echo "The game is built in $BIN (TideLurker, App.so, tlk_1_0.so); run it from a desktop session."
echo "Run 'make test' to exercise it, or 'make screenshots' to see its screens."
