#!/usr/bin/env bash
# Installs what is missing, builds kiro, starts a private Xvfb when there is no display (always
# under CI=true), and runs the whole test suite. Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh" build
# shellcheck source=xvfb.sh
source "$here/scripts/xvfb.sh"
kiro_start_xvfb
jobs=$(nproc 2>/dev/null || echo 2)
cd "$here/build"
ctest --output-on-failure -j "$jobs" --timeout 300
