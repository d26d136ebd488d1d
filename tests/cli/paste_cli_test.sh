#!/usr/bin/env bash
# Pasted image bytes through the dev CLI: signed in against the fake web API, into a new project folder.
# Run inside dbus-run-session.
set -u
invoke=$1
fake_api=$2
png_file=$3
home=$(mktemp -d)
fake_pid=
cleanup() {
    [[ -n $fake_pid ]] && kill "$fake_pid" 2>/dev/null
    [[ -n ${keyring_pid:-} ]] && kill "$keyring_pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config
mkdir -p "$XDG_CONFIG_HOME" "$home/Documents"
printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

eval "$(echo | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
keyring_pid=${GNOME_KEYRING_PID:-}

"$fake_api" --port 0 >"$home/port" &
fake_pid=$!
# The bound only ends a run whose fake never starts: a sanitizer build on a busy machine takes seconds to.
for _ in $(seq 1200); do [[ -s $home/port ]] && break; sleep 0.1; done
export QUORVEL_API_URL=http://127.0.0.1:$(cat "$home/port")
login=(auth_login '{"email":"a@b.c","password":"pw"}')
session=0b7e1c52-4f1a-4c8e-9d4e-2a6f3b9c1d00

"$invoke" "${login[@]}" workspace_create '{"name":"Paste"}' >"$home/create" 2>"$home/create.err" \
    || fail "workspace_create: $(tail -n 2 "$home/create.err")"
workspace=$(sed -n 2p "$home/create" | sed -E 's/^\{"id":"([^"]+)".*/\1/')
folder=$home/Documents/Quorvel/paste

# import <base64> <name>: the answer line of attachment_import_bytes, and its exit code in $status.
import() {
    local args
    args=$(printf '{"workspaceId":"%s","sessionId":"%s","name":"%s","dataBase64":"%s"}' "$workspace" "$session" "$2" "$1")
    out=$("$invoke" "${login[@]}" attachment_import_bytes "$args" 2>/dev/null | sed -n 2p)
}

png64=$(base64 -w0 "$png_file")
digest=$(sha256sum "$png_file" | cut -d' ' -f1)
import "$png64" "screenshot.jpg"
[[ $out == *'"name":"screenshot.png"'* && $out == *"\"sha256\":\"$digest\""* && $out == *'"state":"ready"'* ]] \
    || fail "a PNG as base64 should attach: $out"
cmp -s "$png_file" "$folder/.vfx/attachments/store/$digest.png" || fail "the stored copy differs from the PNG"

import "${png64:0:8}"$'\\n'"${png64:8}" "x.png"
[[ $out == *'"message":"The pasted image is damaged."'* ]] || fail "damaged base64 should be refused: $out"

gif64=$(printf 'GIF89a\x01\x00\x01\x00\x80\x00\x00' | base64 -w0)
import "$gif64" "x.gif"
[[ $out == *'"message":"Only PNG, JPEG and WebP images can be pasted."'* ]] || fail "a GIF should be refused: $out"

entries=$(find "$folder/.vfx/attachments/entries" -name '*.json' | wc -l)
[[ $entries -eq 1 ]] || fail "one entry expected, found $entries"

if ((failures)); then
    echo "$failures paste CLI check(s) failed"
    exit 1
fi
echo "all paste CLI checks passed"
