#!/bin/sh
# Runs the fight log oracle offline (Debian's golang-go; nothing downloaded).
set -e
cd "$(dirname "$0")"
GOFLAGS=-mod=mod GOPROXY=off GOCACHE="${TMPDIR:-/tmp}/tlk-go-cache" GOPATH="${TMPDIR:-/tmp}/tlk-go-path" go run .
