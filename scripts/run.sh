#!/usr/bin/env bash
# Starts the game. With a display (DISPLAY or WAYLAND_DISPLAY), the host
# TideLurker runs in its own working folder GAME_DIR (default build/game),
# where the game keeps its log, database and chain data, since those paths
# resolve against the working directory.
# Without a display, the stand-alone node tlk_node runs in RUN_DIR (default
# build/run) as player RUN_USER (default captain): a peer of the players'
# network with the player's wallet and the game running, until Ctrl-C. The
# node keys its database with the phrase it keeps in data/node.passphrase,
# the game with the player's own, so the two never share a folder.
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$(cd "$BUILD_DIR/bin" && pwd)"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  GAME_DIR=${GAME_DIR:-$BUILD_DIR/game}
  mkdir -p "$GAME_DIR"
  cd "$GAME_DIR"
  exec "$BIN/TideLurker"
fi
RUN_DIR=${RUN_DIR:-$BUILD_DIR/run}
RUN_USER=${RUN_USER:-captain}
mkdir -p "$RUN_DIR"
RUN_DIR="$(cd "$RUN_DIR" && pwd)"
echo "TideLurker: no display, so the stand-alone node runs instead of the game."
echo "  run folder: $RUN_DIR"
echo "  player:     $RUN_USER"
echo "  log file:   $RUN_DIR/app.log (the built-in log level shows errors only)"
echo "  Ctrl-C stops the node."
cd "$RUN_DIR"
exec "$BIN/tlk_node" -username="$RUN_USER"
