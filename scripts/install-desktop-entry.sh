#!/usr/bin/env bash
# Registers this build with the desktop: the entry "Orvane.Velmora.desktop" names the
# program's identity, so its notifications carry its name and icon. Writes into
# ${XDG_DATA_HOME:-$HOME/.local/share}/applications; run it again after moving the folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/build/bin/velmora}"
[ -x "$program" ] || { echo "no program at $program (build it first: scripts/build.sh)" >&2; exit 1; }
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
# Exec takes the path quoted, with the characters the entry format reserves escaped
# (once for the quoting, once more for the backslash of the string value).
esc="$program"
esc="${esc//\\/\\\\\\\\}"
for c in '"' '`' '$'; do esc="${esc//"$c"/\\\\$c}"; done
tmp="$(mktemp "$apps/.velmora.XXXXXX")"
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
        Exec=*) printf 'Exec="%s"\n' "$esc" ;;
        Icon=*) printf 'Icon=%s\n' "$root/resources/logo/velmora.png" ;;
        *) printf '%s\n' "$line" ;;
    esac
done <"$root/resources/Orvane.Velmora.desktop" >"$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$apps/Orvane.Velmora.desktop"
echo "$apps/Orvane.Velmora.desktop"
