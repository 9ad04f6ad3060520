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
# FE tables and Korean outlines are read from the shared input folder beside the repo.
if python3 -B -c "import common; common.shared_data_dir()" >/dev/null 2>&1; then
    python3 -B build_fe_table.py --out "$out" >/dev/null
    compare "Region Fe Fix/fe_fix_region_data.json"
    python3 -B build_korea_table.py --out "$out" >/dev/null
    compare "Region Fe Fix/korea_region_data.json"
else
    echo "data check: shared input data not found, FE and Korean tables not rebuilt"
fi

# US county outlines come from the npm registry (one small package).
if [ ! -f node_modules/us-atlas/counties-10m.json ] && command -v npm >/dev/null 2>&1; then
    npm install --no-audit --no-fund --no-package-lock --silent >/dev/null 2>&1 || true
fi
if [ -f node_modules/us-atlas/counties-10m.json ]; then
    python3 -B build_sa_table.py --out "$out" >/dev/null
    compare "Region Fe Fix/sa_region_data.json"
else
    echo "data check: npm package us-atlas not installed, ShakeAlert table not rebuilt"
fi

python3 -B build_media.py --out "$out" sounds icon >/dev/null
compare "media/NHK一級ニュースベル.wav"
compare "media/NHK緊急地震速報の音.wav"
compare "logo/icon.ico"
compare "logo/velmora.png"

# The China index and the map outlines come from DCW-GMT: the gmt packages are a big
# install and the two builders take about a minute, so they are compared in CI runs
# (CI=true) or on request (VELMORA_DATA_CHECK=full), and only where gmt is installed.
# Drawing the backgrounds takes over a minute, so they go with them.
if [ "${CI:-}" = "true" ] || [ "${VELMORA_DATA_CHECK:-}" = "full" ]; then
    pids=()
    if command -v gmt >/dev/null 2>&1 && (cd "$out" && gmt coast -ECN.SC -M --GMT_HISTORY=false >/dev/null 2>&1); then
        python3 -B build_china_index.py --out "$out" >/dev/null & pids+=($!)
        python3 -B build_cn_map.py --out "$out" >/dev/null & pids+=($!)
        slow=("Region Fe Fix/china_place_index.json" "data/CN - Maps.geo.json")
    else
        echo "data check: gmt/gmt-dcw not installed, China index and map outlines not rebuilt"
        slow=()
    fi
    python3 -B build_media.py --out "$out" backgrounds >/dev/null & pids+=($!)
    for p in "${pids[@]}"; do wait "$p" || status=1; done
    for f in "$repo"/resources/media/backgrounds/*.jpg; do
        slow+=("media/backgrounds/$(basename "$f")")
    done
    for f in "${slow[@]}"; do compare "$f"; done
else
    echo "data check: China index, map outlines and backgrounds not rebuilt (set VELMORA_DATA_CHECK=full)"
fi

if python3 -B -m unittest -q test_shipped_files >"$out/unittest.log" 2>&1; then
    tail -3 "$out/unittest.log"
else
    cat "$out/unittest.log" >&2
    status=1
fi
exit $status
