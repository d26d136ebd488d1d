#!/usr/bin/env bash
# The application commands through the dev CLI, with the fake helper installed as the bundled helper beside a copy
# of the CLI (the CLI finds its resources beside its own executable).
set -u
invoke=$(realpath "$1") fake_helper=$(realpath "$2") icon_tool=$(realpath "$3")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/resources/executor" "$root/resources/tools" "$root/home" "$root/apps/blender-4.2"
cp "$invoke" "$root/quorvel-invoke"
ln -s "$fake_helper" "$root/resources/executor/quorvel-executor"
ln -s "$icon_tool" "$root/resources/tools/quorvel-app-icon"
export HOME=$root/home XDG_DATA_HOME=$root/home/data XDG_STATE_HOME=$root/home/state XDG_CONFIG_HOME=$root/home/config
export XDG_DATA_DIRS=$root/share
unset QUORVEL_API_URL QUORVEL_PORTAL_URL
cli=$root/quorvel-invoke
blender=$root/apps/blender-4.2/blender
printf '#!/bin/sh\ntouch %s/ran\n' "$root" >"$blender"
chmod +x "$blender"
# The desktop entry and icon the icon tool finds for it.
mkdir -p "$root/share/applications" "$root/share/icons/hicolor/scalable/apps"
printf '[Desktop Entry]\nExec=%s %%f\nIcon=blender\n' "$blender" >"$root/share/applications/blender.desktop"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>' \
    >"$root/share/icons/hicolor/scalable/apps/blender.svg"
preview=$root/resources/executor/out/quorvel-app-test-previews/blender.png
install="{\"version\":\"4.2\",\"executable\":\"$blender\",\"location\":\"$blender\",\"source\":\"standard\"}"
listing="{\"apps\":[{\"id\":\"blender\",\"name\":\"Blender\",\"vendor\":\"Blender Foundation\",\"installs\":[$install]}]}"
check="{\"ok\":true,\"id\":\"blender\",\"install\":$install}"
build='{"version":"2.0","commit":"c0","catalog_digest":"d0","commands":["apps","apps.check","apps.test"]}'
python3 - "$root/resources/executor/scenario.json" "$listing" "$check" "$build" "$preview" <<'PY'
import json, sys
path, listing, check, build, preview = sys.argv[1:]
out = lambda text: {"out": text}
json.dump({"modes": {
    "version": {"steps": [out(build)]},
    "apps": {"steps": [out("scanning"), out(listing)]},
    "apps_check": {"steps": [out(check)]},
    "apps_test": {"steps": [out('{"event":"progress","stage":"starting_app"}'), out('{"event":"progress","stage":"other"}'),
        out('{"event":"progress","stage":"checking"}'), {"file": {"path": preview, "size": 64}},
        out(json.dumps({"event": "result", "ok": True, "version": "4.2", "seconds": 3.5, "preview": preview}))]},
}}, open(path, "w"))
PY
failures=0

expect() {
    local description=$1 code=$2 pattern=$3
    shift 4
    local out status
    out=$("$@" 2>"$root/stderr") && status=0 || status=$?
    if [[ $status -ne $code ]] || ! grep -qzP -- "$pattern" <<<"$out"; then
        echo "FAIL: $description (exit $status, expected $code)"
        echo "  stdout: $out"
        echo "  stderr: $(tail -n 3 "$root/stderr")"
        failures=$((failures + 1))
    else
        echo "ok: $description"
    fi
}

expect "apps_helper_build reads --version" 0 '"commands":\["apps","apps.check","apps.test"\]' -- "$cli" apps_helper_build '{}'
expect "apps_list answers the helper's listing" 0 '"id":"blender".*"origin":"helper"' -- "$cli" apps_list '{}'
expect "apps_locate checks the picked program and saves it" 0 '"ok":true,"id":"blender"' -- \
    env QUORVEL_INVOKE_PICK="$blender" "$cli" apps_locate '{"id":"blender"}'
store=$(find "$root/home" -name workspaces.json | head -n 1)
grep -q "$blender" "$store" 2>/dev/null || { echo "FAIL: the located program is not in the store"; failures=$((failures + 1)); }
expect "apps_choose takes an install of the scan" 0 '\nnull\n$' -- \
    "$cli" apps_list '{}' apps_choose "{\"id\":\"blender\",\"executable\":\"$blender\"}"
expect "apps_choose refuses anything else" 1 'Choose one of the versions Quorvel found' -- \
    "$cli" apps_choose '{"id":"blender","executable":"/usr/bin/env"}'
expect "apps_set_enabled turns an app off" 0 '"enabled":false' -- \
    "$cli" apps_set_enabled '{"id":"blender","enabled":false}' apps_list '{}'
expect "apps_set_enabled turns it on again" 0 '"enabled":true' -- \
    "$cli" apps_set_enabled '{"id":"blender","enabled":true}' apps_list '{}'
expect "apps_test prints its stages, then the result" 0 \
    '\{"index":0,"message":"starting_app"\}\n\{"index":1,"message":"checking"\}\n\{"index":2,"end":true\}\n\{"ok":true,"id":"blender","version":"4.2","seconds":3.5,"preview":"data:image/png;base64,' -- \
    "$cli" apps_test '{"id":"blender","onStage":"__CHANNEL__:5"}'
expect "app_icon answers a PNG data URL" 0 '"data:image/png;base64,iVBORw0KGgo' -- \
    "$cli" apps_list '{}' app_icon "{\"location\":\"$blender\"}"
expect "app_icon answers null outside the scan" 0 '^null\n$' -- "$cli" app_icon "{\"location\":\"$blender\"}"
expect "app_reveal needs a scan" 1 'Look for your apps again first' -- "$cli" app_reveal "{\"location\":\"$blender\"}"
# Without a session bus no file manager answers and the headless CLI opens nothing: the commands answer before
# the file manager would, so they answer null and the failure is only logged.
expect "app_reveal finds a scanned install" 0 '\nnull\n$' -- \
    env DBUS_SESSION_BUS_ADDRESS=unix:path=$root/no-bus "$cli" apps_list '{}' app_reveal "{\"location\":\"$blender\"}"
expect "apps_open_log_folder makes the folder" 0 '^null\n$' -- \
    env DBUS_SESSION_BUS_ADDRESS=unix:path=$root/no-bus "$cli" apps_open_log_folder '{}'
[[ -d $root/home/state/com.quorvel.desktop/logs || -n $(find "$root/home/state" -type d -name logs) ]] \
    || { echo "FAIL: no log folder"; failures=$((failures + 1)); }
[[ ! -e $root/ran ]] || { echo "FAIL: the application ran"; failures=$((failures + 1)); }

exit $((failures > 0))
