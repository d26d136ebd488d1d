#!/usr/bin/env bash
# The account and API commands end to end: the dev CLI against the standalone fake web API, with the
# refresh token in a real Secret Service (gnome-keyring on a private D-Bus session).
set -u
invoke=$1
fake=$2

if [[ -z ${QUORVEL_API_TEST_IN_SESSION:-} ]]; then
    export QUORVEL_API_TEST_IN_SESSION=1
    exec dbus-run-session -- bash "$0" "$@"
fi

home=$(mktemp -d)
fake_pid=
keyring_pid=
cleanup() {
    [[ -n $fake_pid ]] && kill "$fake_pid" 2>/dev/null
    [[ -n $keyring_pid ]] && kill "$keyring_pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QUORVEL_PORTAL_URL

# One newline: the keyring's (empty) password, so it starts unlocked.
eval "$(echo | gnome-keyring-daemon --unlock --components=secrets)"
keyring_pid=${GNOME_KEYRING_PID:-}

"$fake" --port 0 >"$home/port" &
fake_pid=$!
# The bound only ends a run whose fake never starts: a sanitizer build on a busy machine takes seconds to.
for _ in $(seq 1200); do [[ -s $home/port ]] && break; sleep 0.1; done
port=$(cat "$home/port")
export QUORVEL_API_URL=http://127.0.0.1:$port
failures=0

# expect <description> <code> <stdout pattern> -- command...
expect() {
    local description=$1 code=$2 pattern=$3
    shift 4
    local out status
    out=$("$@" 2>"$home/stderr") && status=0 || status=$?
    if [[ $status -ne $code ]] || ! grep -qE -- "$pattern" <<<"$out"; then
        echo "FAIL: $description (exit $status, expected $code)"
        echo "  stdout: $out"
        echo "  stderr: $(tail -n 3 "$home/stderr")"
        failures=$((failures + 1))
    else
        echo "ok: $description"
    fi
    last_out=$out
}

run=0f8fad5b-d9cb-469f-a165-70867728950e
expect "signed out at first" 0 '^null$' -- "$invoke" auth_restore '{}'
expect "sign-up answers a registration id" 0 '^"reg-[0-9]+"$' -- "$invoke" auth_register '{"email":" new@b.c ","password":"Sup3r-Secret"}'
registration=$(tr -d '"' <<<"$last_out")
expect "a new code can be asked for" 0 '^null$' -- "$invoke" auth_resend_verification "{\"registrationId\":\" $registration \"}"
expect "the e-mail code is checked" 0 '^null$' -- "$invoke" auth_verify_email "{\"registrationId\":\"$registration\",\"code\":\"123 456\"}"
expect "the new account signs in" 0 '"email":"new@b.c"' -- "$invoke" auth_login '{"email":"new@b.c","password":"Sup3r-Secret"}'
expect "a wrong password is unauthorized" 1 '"kind":"unauthorized"' -- "$invoke" auth_login '{"email":"a@b.c","password":"nope"}'
expect "sign in" 0 '^\{"id":"acc-0","email":"a@b.c","role":"artist"\}$' -- "$invoke" auth_login '{"email":"a@b.c","password":"pw"}'
expect "a new process restores the session from the Secret Service" 0 '^\{"id":"acc-0","email":"a@b.c","role":"artist"\}$' -- "$invoke" auth_restore '{}'
expect "this computer registers as a device" 0 '"registered_now":true' -- "$invoke" auth_restore '{}' device_ensure '{"name":" CI box "}'
grep -q '"name":"CI box"' <<<"$last_out" || { echo "FAIL: device name not cleaned: $last_out"; failures=$((failures + 1)); }
grep -q 'credential' <<<"$last_out" && { echo "FAIL: the device credential reached the page"; failures=$((failures + 1)); }
expect "the stored device is reused" 0 '"registered_now":false' -- "$invoke" auth_restore '{}' device_ensure '{"name":"other"}'
expect "the proxy passes an allowed request" 0 '"query":"a=1"' -- "$invoke" auth_restore '{}' api_request '{"method":"GET","path":"/v1/things?a=1","body":null}'
expect "the proxy refuses device registration" 1 'Device registration is handled by the desktop app' -- "$invoke" auth_restore '{}' api_request '{"method":"POST","path":"/v1/devices/","body":{}}'
expect "run events print as frames" 0 '"data":"hello\\nworld"' -- "$invoke" auth_restore '{}' api_stream_run_events "{\"streamId\":\"s\",\"runId\":\"$run\",\"lastEventId\":\"5\",\"channel\":\"__CHANNEL__:1\"}"
grep -q '^"closed"$' <<<"$last_out" || { echo "FAIL: the stream did not end closed: $last_out"; failures=$((failures + 1)); }
expect "an asset preview answers an image" 0 '"media_type":"image/png"' -- "$invoke" auth_restore '{}' asset_preview '{"assetId":"lib:a.png"}'
expect "connection info names the fake" 0 "^\\{\"api_url\":\"http://127.0.0.1:$port\",\"portal_url\":\"[^\"]+\",\"development\":false\\}$" -- "$invoke" connection_info '{}'
expect "sign out" 0 '^null$' -- "$invoke" auth_restore '{}' auth_logout '{}'
expect "signed out in a new process" 0 '^null$' -- "$invoke" auth_restore '{}'
expect "commands for the account need a session" 1 '"kind":"session_expired"' -- "$invoke" device_ensure '{"name":"x"}'

# No Secret Service: sign-in fails with the storage message and nothing lands in a file.
expect "without a Secret Service sign-in fails" 1 "Can't (open the system credential store|save credentials to the system credential store)\\." -- \
    env DBUS_SESSION_BUS_ADDRESS=unix:path=$home/no-bus "$invoke" auth_login '{"email":"a@b.c","password":"pw"}'

# Secrets never reach the log or the app's folders.
for secret in Sup3r-Secret refresh- eyJ cred-dev Bearer; do
    if grep -rq -- "$secret" "$home/state" "$home/data/com.quorvel.desktop" 2>/dev/null; then
        echo "FAIL: '$secret' found in the app's files"
        failures=$((failures + 1))
    fi
done

if ((failures)); then
    echo "$failures API command check(s) failed"
    exit 1
fi
echo "all API command checks passed"
