#!/usr/bin/env bash
# Shows the program at work without the internet: for now its version and usage.
set -euo pipefail
bin=${1:-build/pendulark}
"$bin" --version
"$bin" --help
