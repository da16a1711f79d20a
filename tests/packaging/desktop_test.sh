#!/usr/bin/env bash
# scripts/install and scripts/uninstall in a throwaway home: the installed files, the desktop entry
# and the metainfo through desktop-file-validate and appstreamcli, the icon's sizes, the installed
# program started from its desktop entry on a private server made in that home (and on a settings file
# of one's own, with nothing started), and an uninstall that removes the program but keeps the data.
#   desktop_test.sh SOURCE BUILD
set -euo pipefail
root="$1" build="$2"
home="$(mktemp -d /tmp/tarnovel-home.XXXXXX)"
fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
  HOME="$home" "$root/scripts/local-db" stop || true
  rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home"
unset XDG_CONFIG_HOME XDG_DATA_HOME
export ASAN_OPTIONS=detect_leaks=0

"$root/scripts/install" --build "$build"
local="$home/.local" id=org.tarnovel.Tarnovel
desktop="$local/share/applications/$id.desktop"
metainfo="$local/share/metainfo/$id.metainfo.xml"
start="$local/lib/tarnovel/start"
[ -x "$local/bin/tarnovel" ] || fail "no program in ~/.local/bin"
[ -x "$start" ] && [ -x "$local/lib/tarnovel/scripts/local-db" ] && [ -f "$local/lib/tarnovel/db/schema.sql" ] ||
  fail "the start script or the private server's scripts are missing"
desktop-file-validate "$desktop" || fail "desktop-file-validate refused the desktop entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refused the metainfo"
grep -qx "Exec=\"$start\"" "$desktop" || fail "the desktop entry does not start $start: $(grep ^Exec "$desktop")"
grep -qx 'Name\[fa\]=تارنول' "$desktop" && grep -qx 'Name=Tarnovel' "$desktop" || fail "the desktop entry lacks a name"
grep -q '<name xml:lang="fa">تارنول</name>' "$metainfo" || fail "the metainfo lacks the Persian name"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry names another icon"
for size in 16 22 24 32 48 64 128; do
  icon="$local/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "$icon is not ${size}x${size}"
done

# Started as the desktop starts it: the private server is made in this home, the program runs on it.
call='{"id":1,"method":"GetStats","args":[]}'
answer="$(echo "$call" | "$start" --bridge-stdio)"
[ "$answer" = '{"id":1,"ok":true,"value":{"totalDeposits":0.0,"totalCommission":0.0,"totalPaid":0.0,"totalMisc":0.0,"remaining":0.0}}' ] ||
  fail "the installed program did not run on the private database: $answer"
config="$home/.config/tarnovel/config.toml"
grep -qx '\[backup\]' "$config" || fail "the private server's settings ask for no backups"
"$local/lib/tarnovel/scripts/local-db" stop

# A settings file of one's own, for a database elsewhere: used as it is, no server started.
printf '[database]\nhost = "127.0.0.1"\nport = 1\nuser = "u"\npassword = "p"\nname = "n"\n' >"$config"
answer="$(echo "$call" | "$start" --bridge-stdio 2>/dev/null)"
case "$answer" in '{"id":1,"ok":false,'*) ;; *) fail "a database elsewhere was not used: $answer" ;; esac
if "$local/lib/tarnovel/scripts/local-db" status; then fail "a private server was started for a settings file of one's own"; fi

"$root/scripts/uninstall"
left="$(find "$local" -path "$local/share/tarnovel" -prune -o \( -name 'tarnovel*' -o -name "$id*" \) -print)"
[ -z "$left" ] || fail "uninstall left: $left"
[ -f "$config" ] && [ -d "$home/.local/share/tarnovel/mariadb/db" ] || fail "uninstall removed the data"
echo "desktop install: ok"
