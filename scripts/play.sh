#!/usr/bin/env bash
# Installs what is missing, builds kiro with its data, and plays the demo. Without a display it
# makes the video of the demo instead (build/kiro-demo.mp4, under a private Xvfb): run-demo.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh" build
exec bash "$here/scripts/run-demo.sh" build "$@"
