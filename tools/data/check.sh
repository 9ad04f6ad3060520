#!/usr/bin/env bash
# Regenerates the shipped data files whose inputs are cheap to get into a scratch
# folder, compares them byte for byte with resources/, then checks the shipped files.
# Builders whose inputs are missing here are skipped with a note, never failed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
status=0

compare() {  # compare <relative path under resources/>
    if cmp -s "$out/$1" "$repo/resources/$1"; then
        echo "data check: $1 identical"
    else
        echo "data check: $1 DIFFERS from its builder's output" >&2
        status=1
    fi
}

cd "$here"
python3 -B build_fe_table.py --out "$out" >/dev/null
compare "Region Fe Fix/fe_fix_region_data.json"

if python3 -B -m unittest -q test_shipped_files >"$out/unittest.log" 2>&1; then
    tail -3 "$out/unittest.log"
else
    cat "$out/unittest.log" >&2
    status=1
fi
exit $status
