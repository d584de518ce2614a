#!/usr/bin/env bash
# Starts the game. The graphical host and the stand-alone node are not built
# yet; until they are, this says so instead of pretending to run something.
set -euo pipefail
BUILD_DIR=${1:-build}
echo "TideLurker: the backend library is built at $BUILD_DIR/backend/tlk_1_0.so."
echo "The game window and the stand-alone node are not part of this version yet,"
echo "so there is nothing to start. Run 'make test' to exercise the backend."
