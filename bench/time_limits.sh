#!/usr/bin/env bash
# Times the bounded work of the app, the helper and the tools with busy loops running, beside each limit, so a limit
# that would fire on an artist's busy machine shows here before an artist meets it.
#
#   bench/time_limits.sh <build folder> [busy loops, default 8]
#
# Runs: the helper's "--version", its applications listing and a found Blender's "--version" probe (when Blender is
# installed), the application test of that Blender, the clipboard tool on a 4K screenshot and on a 24 Mpx photo, the
# icon tool on Blender's icon, media preparation of an 8K render and of a minute of sound, and a second start handing
# over to a running app (under a display of its own).
# Prints one line per run: what, seconds, limit, load average. Exits non-zero only when a run cannot start.
set -uo pipefail

# Under the display: a second start handing over to a running app (see the end).
if [ "${1:-}" = "--handover" ]; then
    build=$2 scratch=$3
    home="$scratch/home"
    mkdir -p "$home"
    export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
        XDG_CACHE_HOME="$home/cache" QUORVEL_API_URL=http://127.0.0.1:9/
    "$build/quorvel" >/dev/null 2>&1 &
    app=$!
    for _ in $(seq 600); do
        grep -q "Application menu built" "$XDG_STATE_HOME/com.quorvel.desktop/logs/Quorvel.log" 2>/dev/null && break
        sleep 0.1
    done
    start=$(date +%s.%N)
    "$build/quorvel" >/dev/null 2>&1
    rc=$?
    end=$(date +%s.%N)
    printf '%-52s %7.2f s  limit %5s s  exit %-3s load %s\n' "second start handing over to the running app" \
        "$(echo "$end - $start" | bc)" 10 "$rc" "$(cut -d' ' -f1 /proc/loadavg)"
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
    exit 0
fi

build=$(realpath "${1:?usage: time_limits.sh <build folder> [busy loops]}")
loops=${2:-8}
helper="$build/resources/executor/quorvel-executor"
clipboard_tool="$build/resources/tools/quorvel-clipboard-image"
icon_tool="$build/resources/tools/quorvel-app-icon"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-limits-XXXXXX")

busy=()
stop_busy() { [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null; busy=(); }
trap 'stop_busy; rm -rf "$scratch"' EXIT
for _ in $(seq "$loops"); do (while :; do :; done) & busy+=($!); done
sleep 5 # the loops take their cores before the first run

# Runs a command, prints its wall-clock time beside its limit. Usage: timed <what> <limit s> <command...>
timed() {
    local what=$1 limit=$2
    shift 2
    local start end rc
    start=$(date +%s.%N)
    "$@" >"$scratch/out" 2>"$scratch/err"
    rc=$?
    end=$(date +%s.%N)
    printf '%-52s %7.2f s  limit %5s s  exit %-3s load %s\n' "$what" "$(echo "$end - $start" | bc)" "$limit" "$rc" \
        "$(cut -d' ' -f1 /proc/loadavg)"
}

echo "busy loops: $loops on $(nproc) cores; build: $build"
timed "helper --version" 60 "$helper" --version
timed "helper apps (listing)" 20 "$helper" apps
if command -v blender >/dev/null; then
    timed "blender --version (the listing's probe)" 15 blender --version
    timed "application test of Blender" 390 "$helper" apps --test blender --timeout 390
fi

convert -size 3840x2160 gradient:#1b1c22-#262833 -attenuate 0.2 +noise Gaussian -depth 8 "$scratch/screenshot.png"
convert -size 1500x1000 plasma:fractal -resize 6000x4000 -attenuate 0.3 +noise Gaussian -quality 90 "$scratch/photo.jpg"
timed "clipboard tool, 3840x2160 PNG (60 s CPU)" 120 "$clipboard_tool" <"$scratch/screenshot.png"
timed "clipboard tool, 6000x4000 JPEG (60 s CPU)" 120 "$clipboard_tool" <"$scratch/photo.jpg"
if command -v blender >/dev/null; then
    timed "icon tool, Blender's icon (10 s CPU)" 15 env QUORVEL_ICON_PATH="$(command -v blender)" "$icon_tool"
fi

# Media preparation as the app asks the helper for it: an 8K render's thumbnail (the image path) and a minute of
# sound (the media engine's discovery, which has its own 20 s bound), each named by an attachment entry that points at
# the file where it lies.
project="$scratch/project"
mkdir -p "$project/.vfx/attachments/entries"
convert -size 1920x1080 plasma:fractal -resize 7680x4320 "$scratch/render.png"
python3 -c 'import sys, wave; w = wave.open(sys.argv[1], "wb"); w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000); w.writeframes(bytes(48000 * 4 * 60)); w.close()' "$scratch/sound.wav"
prepared() { # <what> <file> <extension> <kind> <id>
    local file=$2
    printf '{"id":"%s","name":"%s","extension":"%s","kind":"%s","bytes":%s,"sha256":"%s","mode":"reference","session_id":"0b7e1c52-4f1a-4c8e-9d4e-2a6f3b9c1d00","source_path":"%s","created_ms":0}' \
        "$5" "$(basename "$file")" "$3" "$4" "$(stat -c %s "$file")" "$(sha256sum "$file" | cut -d' ' -f1)" "$file" \
        >"$project/.vfx/attachments/entries/$5.json"
    timed "$1" 180 "$helper" media prepare --workspace "$project" --id "$5"
    grep -q '"status":"ready"' "$scratch/out" || echo "  not ready: $(head -c 300 "$scratch/out")"
}
prepared "media preparation, 7680x4320 PNG render" "$scratch/render.png" png image 6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f
prepared "media preparation, 60 s WAV (20 s discovery)" "$scratch/sound.wav" wav audio 7a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d

# A second start hands its request over to the running app, which stays; the start ends with 0.
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" --handover "$build" "$scratch" 2>/dev/null
