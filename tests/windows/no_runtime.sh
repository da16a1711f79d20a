#!/usr/bin/env bash
# Without a WebView2 runtime (Wine has none) the program says so and ends with status 1 and the dated
# line, well within 30 s, rather than crashing or hanging.
#   no_runtime.sh EXE
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
err="$(mktemp)"
trap 'rm -f "$err"' EXIT
timeout 30 "$here/scripts/wine-run" "$1" 2>"$err" >/dev/null
status=$?
if [ "$status" -ne 1 ]; then
  echo "expected status 1, got $status: $(cat "$err")" >&2
  exit 1
fi
# Windows ends the line with CR LF.
if ! tr -d '\r' <"$err" | grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} the WebView2 runtime is not installed$'; then
  echo "no dated line about the missing runtime in: $(cat "$err")" >&2
  exit 1
fi
echo "status 1 with: $(cat "$err")"
