#!/usr/bin/env bash
# The .deb made by CPack: lintian finds no errors, its dependencies are declared, and the files under
# /usr are the desktop install's, the desktop entry and the metainfo valid there too.
#   deb_test.sh SOURCE BUILD
set -euo pipefail
build="$2"
out="$(mktemp -d /tmp/tarnovel-deb.XXXXXX)"
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb="$(echo "$out"/tarnovel_*_*.deb)"
[ -f "$deb" ] || fail "cpack made no package"

as_root=(); [ "$(id -u)" -eq 0 ] && as_root=(--allow-root)
lintian "${as_root[@]}" --tag-display-limit 0 "$deb" | tee "$out/lintian.txt"
if grep -q '^E:' "$out/lintian.txt"; then fail "lintian found errors"; fi

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in python3 libmariadb3 libwebkit2gtk-4.1-0 libsodium23 libcurl4 zlib1g; do
  case ", $depends," in *", $lib"[\ ,]*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done

dpkg-deb -x "$deb" "$out/root"
id=org.tarnovel.Tarnovel
for f in usr/bin/tarnovel usr/lib/tarnovel/start usr/lib/tarnovel/scripts/local-db usr/lib/tarnovel/db/schema.sql \
    usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml usr/share/icons/hicolor/64x64/apps/$id.png \
    usr/share/doc/tarnovel/copyright usr/share/doc/tarnovel/changelog.gz; do
  [ -e "$out/root/$f" ] || fail "the package lacks /$f"
done
desktop-file-validate "$out/root/usr/share/applications/$id.desktop" || fail "desktop-file-validate refused the desktop entry"
appstreamcli validate --no-net "$out/root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli refused the metainfo"
grep -qx 'Exec="/usr/lib/tarnovel/start"' "$out/root/usr/share/applications/$id.desktop" || fail "the desktop entry starts another file"
grep -qx 'exec "/usr/bin/tarnovel" "$@"' "$out/root/usr/lib/tarnovel/start" || fail "the start script starts another program"
echo "deb: ok"
