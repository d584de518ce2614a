#!/usr/bin/env bash
# Installs everything the build and the tests need: Debian packages with apt-get
# and the pinned npm packages (the SQLCipher amalgamation, the Baloo 2 fonts,
# the test-vector oracles and the js-libp2p node of the interop tests) into
# third_party/npm. Safe to run again: it does nothing when all is
# already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates lld
  libssl-dev libsecp256k1-dev liblmdb-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev libsdl2-mixer-dev
  zlib1g-dev libzip-dev zipcmp zipmerge ziptool
  libsodium-dev libcurl4-openssl-dev libasio-dev libcpp-httplib-dev
  libprotobuf-dev protobuf-compiler libminiupnpc-dev libnatpmp-dev
  qt6-base-dev fonts-open-sans xvfb
  libqrencode-dev libzbar-dev
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends nodejs npm
fi

# npm packages, pinned by the committed lock file; reinstalled only when it changes.
NPM_DIR=third_party/npm
mkdir -p "$NPM_DIR"
stamp="$NPM_DIR/.lock-stamp"
want=$(sha256sum tools/npm/package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ] || [ ! -d "$NPM_DIR/node_modules" ]; then
  echo "install-deps: installing npm packages into $NPM_DIR"
  cp tools/npm/package.json tools/npm/package-lock.json "$NPM_DIR/"
  (cd "$NPM_DIR" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
fi
