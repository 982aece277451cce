#!/usr/bin/env bash
# Writes the API storm's seed corpus (fuzz/corpus/api_storm_fuzz/) from the text programs in
# fuzz/storm/seeds/, one input per program, named after it. Builds api_storm_replay (the default
# preset) for the encoding. Run it after changing a program or the input format.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${STORM_BUILD_DIR:-build/default}"
[ -d "$build" ] || cmake --preset default >/dev/null
cmake --build "$build" --target api_storm_replay >/dev/null
out=fuzz/corpus/api_storm_fuzz
mkdir -p "$out"
for program in fuzz/storm/seeds/*.storm; do
  "$build/bin/api_storm_replay" --encode "$program" "$out/$(basename "$program" .storm)"
done
ls "$out"
