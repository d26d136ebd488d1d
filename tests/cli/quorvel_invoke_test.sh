#!/usr/bin/env bash
# The dev CLI end to end: answers on stdout, exit codes, the same start-up as the application.
set -u
invoke=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state
unset QUORVEL_API_URL QUORVEL_PORTAL_URL
failures=0

# expect <description> <code> <stdout pattern> <stderr pattern> -- command...
expect() {
    local description=$1 code=$2 out_pattern=$3 err_pattern=$4
    shift 5
    local out err status
    out=$("$@" 2>"$home/stderr") && status=0 || status=$?
    err=$(cat "$home/stderr")
    if [[ $status -ne $code ]] || ! grep -qE -- "$out_pattern" <<<"$out" || ! grep -qE -- "$err_pattern" <<<"$err"; then
        echo "FAIL: $description (exit $status, expected $code)"
        echo "  stdout: $out"
        echo "  stderr: $(tail -n 3 <<<"$err")"
        failures=$((failures + 1))
    else
        echo "ok: $description"
    fi
}

hundred=$(printf 'é%.0s' $(seq 100))
expect "greet answers its greeting" 0 '^"Hello, Ann! Welcome to Quorvel\."$' '' -- "$invoke" greet '{"name":"Ann"}'
expect "greet counts characters" 0 "$hundred" '' -- "$invoke" greet "{\"name\":\"$hundred\"}"
expect "a 101-character name is an error value" 1 '^"Name too long \(max 100 characters\)"$' '' -- "$invoke" greet "{\"name\":\"${hundred}é\"}"
expect "an unknown command is refused naming it" 2 '^$' 'no_such_command' -- "$invoke" no_such_command '{}'
expect "a remote http API ends start-up" 2 '^$' 'A Quorvel API must use HTTPS when it is remote' -- env QUORVEL_API_URL=http://example.com "$invoke" greet '{"name":"x"}'
expect "a local http API works" 0 '^"Hello, x! Welcome to Quorvel\."$' '' -- env QUORVEL_API_URL=http://127.0.0.1:9 "$invoke" greet '{"name":"x"}'
expect "an unreadable argument is refused" 2 '^$' 'invalid args `name` for command `greet`' -- "$invoke" greet '{"name":5}'
expect "several commands run in order" 0 'api_url' '' -- "$invoke" get_default_quick_pane_shortcut '{}' connection_info '{}'
expect "the run stops at the first failure" 1 'Not a library asset' '' -- "$invoke" greet '{"name":"a"}' asset_preview '{"assetId":"bad"}' greet '{"name":"never"}'
expect "a usage error exits 2" 2 '^$' 'usage' -- "$invoke" greet
expect "channel frames print as lines" 0 '^\{"index":[0-9]+,"end":true\}$' '' -- "$invoke" apps_test '{"id":"maya","onStage":"__CHANNEL__:3"}'

out=$("$invoke" get_default_quick_pane_shortcut '{}' connection_info '{}' 2>/dev/null)
[[ $(wc -l <<<"$out") -eq 2 ]] || { echo "FAIL: two commands should print two lines: $out"; failures=$((failures + 1)); }
[[ -f $home/state/com.quorvel.desktop/logs/Quorvel.log ]] || { echo "FAIL: no log file in the log folder"; failures=$((failures + 1)); }
[[ -d $home/data/com.quorvel.desktop ]] || { echo "FAIL: no app data folder"; failures=$((failures + 1)); }

if ((failures)); then
    echo "$failures CLI check(s) failed"
    exit 1
fi
echo "all CLI checks passed"
