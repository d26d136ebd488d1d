#!/usr/bin/env bash
# Builds a Release build with automation and runs the benchmarks that measure the real application: the start
# (against a bare web view), the conversation, the model viewer, attachment imports and pasting images with Ctrl+V.
# Prints each figure beside its target and keeps the JSON in build-bench/bench-results/. A missed target is reported, not failed:
# the figures depend on the machine (docs/benchmarks.md); a benchmark that cannot run fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build=build-bench
results="$build/bench-results"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_AUTOMATION=ON >/dev/null
cmake --build "$build" --target quorvel quorvel-fake-api quorvel-invoke quorvel-fake-helper quorvel_attachment_bench \
    quorvel_key_sender \
    quorvel_minimal_webview
mkdir -p "$results"

display() { xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$@"; }

# Runs a benchmark with its output in <name>.log; one more try if it fails (a driver start-up that times out
# on a loaded machine), then its log's end and a failure.
measure() {
    local name=$1
    shift
    "$@" >"$results/$name.log" 2>&1 && return 0
    echo "bench: $name failed, trying once more (first try's log: $results/$name.first-try.log)" >&2
    tail -n 15 "$results/$name.log" >&2
    mv "$results/$name.log" "$results/$name.first-try.log"
    "$@" >"$results/$name.log" 2>&1 && return 0
    tail -n 40 "$results/$name.log" >&2
    return 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

measure startup display node bench/startup_bench.mjs "$build/quorvel" "$build/quorvel_minimal_webview" 7 \
    "$build/quorvel-fake-api" "$build/quorvel-invoke" --json "$results/startup.json"
measure conversation display node bench/conversation_bench.mjs "$build/quorvel" /usr/bin/WebKitWebDriver \
    "$build/quorvel-fake-api" "$results/conversation.json"
measure viewer display node bench/viewer_bench.mjs "$build/quorvel" /usr/bin/WebKitWebDriver \
    "$build/quorvel-fake-api" "$build/quorvel-invoke" 5 "$results/viewer.json"
measure attachments "$build/quorvel_attachment_bench" "$scratch" 3 --json "$results/attachments.json"
measure paste display node bench/paste_bench.mjs "$build/quorvel" /usr/bin/WebKitWebDriver \
    "$build/quorvel-fake-api" "$build/quorvel-invoke" "$build/quorvel-fake-helper" 3 "$results/paste.json"

node bench/report.mjs "$results"
