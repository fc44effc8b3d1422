#!/usr/bin/env bash
# Runs a fuzz target briefly as a smoke test:
#   smoke.sh TARGET [LIBFUZZER FLAGS...] -- [SEED FOLDERS...]
# Seed folders are only read (missing ones are left out). What the run adds to its
# corpus, and any finding, goes to a temporary folder of its own, removed after a clean
# run and kept, and named, after a finding.
set -u
target=$1
shift
flags=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  flags+=("$1")
  shift
done
[ $# -gt 0 ] && shift
seeds=()
for folder in "$@"; do
  [ -d "$folder" ] && seeds+=("$folder")
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz-smoke.XXXXXX") || exit 1
mkdir "$work/corpus"
"$target" "${flags[@]}" -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}"
status=$?
if [ "$status" -eq 0 ]; then
  rm -rf "$work"
else
  echo "fuzz run failed; its corpus and finding are in $work" >&2
fi
exit "$status"
