#!/usr/bin/env bash
# Installs what is missing, builds kiro with its data, and plays the demo.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh" build
cd "$here/build"
exec ./kiro "$@"
