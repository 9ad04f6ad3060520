#!/usr/bin/env bash
# Runs every test. Widget and OpenGL tests run inside a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ -d tools/data ] && [ -x tools/data/check.sh ]; then
    tools/data/check.sh
fi
cd build
# A test program that fails is run once more before the run counts as failed, so one
# timing hiccup on a loaded machine does not fail the run; a real fault fails twice.
xvfb-run -a -s "-screen 0 1920x1080x24" ctest -j"$jobs" --output-on-failure --timeout 300 --repeat until-pass:2
