#!/usr/bin/env bash
# Project folders end to end through the dev CLI: signed in against the fake web API, in temporary XDG
# folders, with a second process reading what the first saved. Run inside dbus-run-session.
set -u
invoke=$1
fake_api=$2
home=$(mktemp -d)
fake_pid=
cleanup() {
    [[ -n $fake_pid ]] && kill "$fake_pid" 2>/dev/null
    [[ -n ${keyring_pid:-} ]] && kill "$keyring_pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config
mkdir -p "$XDG_CONFIG_HOME" "$home/Dokumente"
printf 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The sign-in keeps its refresh token in the Secret Service.
eval "$(echo | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
keyring_pid=${GNOME_KEYRING_PID:-}

"$fake_api" --port 0 >"$home/port" &
fake_pid=$!
# The bound only ends a run whose fake never starts: a sanitizer build on a busy machine takes seconds to.
for _ in $(seq 1200); do [[ -s $home/port ]] && break; sleep 0.1; done
export QUORVEL_API_URL=http://127.0.0.1:$(cat "$home/port")
login=(auth_login '{"email":"a@b.c","password":"pw"}')

# run <name> command args...: stdout lines into $home/<name>, the exit code checked for 0.
run() {
    local name=$1
    shift
    "$invoke" "$@" >"$home/$name" 2>"$home/$name.err" || fail "$name exited $? ($(tail -n 2 "$home/$name.err"))"
}
line() { sed -n "${2}p" "$home/$1"; }

out=$("$invoke" workspace_list '{}' 2>/dev/null)
[[ $out == *'"kind":"session_expired"'* ]] || fail "signed out, workspace_list should answer session_expired: $out"

run first "${login[@]}" setup_status '{}' workspace_create '{"name":"Robot Arm!"}' workspace_create '{"name":"Robot Arm"}' \
    setup_mark_seen '{"what":"setup"}'
root=$home/Dokumente/Quorvel
[[ $(line first 2) == *"\"projects_root\":\"$root\""* ]] || fail "setup_status: $(line first 2)"
[[ $(line first 3) == *"\"path\":\"$root/robot-arm\""* ]] || fail "first create: $(line first 3)"
[[ $(line first 4) == *"\"name\":\"robot-arm-2\""* ]] || fail "second create: $(line first 4)"
[[ -d $root/robot-arm && -d $root/robot-arm-2 ]] || fail "the folders were not made"
[[ -f $XDG_DATA_HOME/com.quorvel.desktop/workspaces.json ]] || fail "no workspaces.json"
first_id=$(line first 3 | sed -E 's/^\{"id":"([^"]+)".*/\1/')

# A second process loads what the first saved.
run second "${login[@]}" workspace_list '{}' setup_status '{}'
list=$(line second 2)
[[ $list == *"\"id\":\"$first_id\""* && $list == *robot-arm-2* ]] || fail "second process list: $list"
[[ $(line second 3) == *'"setup_seen":true'* ]] || fail "second process setup: $(line second 3)"

run third "${login[@]}" workspace_select "{\"id\":\"$first_id\"}" workspace_remove "{\"id\":\"$first_id\"}" workspace_list '{}'
[[ $(line third 2) == *'"available":true'* ]] || fail "select: $(line third 2)"
[[ $(line third 3) == null ]] || fail "remove: $(line third 3)"
[[ $(line third 4) != *"$first_id"* && $(line third 4) == *'"active_id":null'* ]] || fail "after remove: $(line third 4)"
[[ -d $root/robot-arm ]] || fail "removal deleted the folder"

mkdir -p "$home/Shots/Robot"
QUORVEL_INVOKE_PICK="$home/Shots/Robot/" run picked "${login[@]}" workspace_pick '{}' setup_pick_projects_root '{}'
[[ $(line picked 2) == *"\"path\":\"$home/Shots/Robot\""* ]] || fail "pick: $(line picked 2)"
[[ $(line picked 3) == *"\"projects_root\":\"$home/Shots/Robot\""* ]] || fail "pick root: $(line picked 3)"
out=$(QUORVEL_INVOKE_PICK=$home "$invoke" "${login[@]}" workspace_pick '{}' 2>/dev/null)
[[ $out == *"Choose a dedicated project folder"* ]] || fail "picking the home folder: $out"
[[ $("$invoke" "${login[@]}" workspace_pick '{}' 2>/dev/null | sed -n 2p) == null ]] || fail "a cancelled pick should answer null"

out=$("$invoke" "${login[@]}" workspace_remove "{\"id\":\"$first_id\"}" 2>/dev/null)
[[ $out == *"That project folder isn't on this computer."* ]] || fail "second removal: $out"

if ((failures)); then
    echo "$failures workspace CLI check(s) failed"
    exit 1
fi
echo "all workspace CLI checks passed"
