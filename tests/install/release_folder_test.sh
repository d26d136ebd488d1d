#!/usr/bin/env bash
# The release folder: `cmake --install` into a temporary prefix gives exactly the installation the self-updater
# replaces; its launcher files validate; the installed app finds its helper, icon tool and web-process module;
# the release archive made from the build installs over it as an update, and the new release starts.
#
#   release_folder_test.sh <build folder> <source folder> <quorvel-invoke> <installed_update_test>
set -u
build=$1 source=$2 invoke=$3 update_test=$4
root=$(mktemp -d)
gui_pid=""
cleanup() {
    [[ -n $gui_pid ]] && kill -- -"$gui_pid" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

prefix=$root/opt/quorvel
cmake --install "$build" --prefix "$prefix" >"$root/install.log" 2>&1 || { cat "$root/install.log"; fail "cmake --install"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# Exactly the layout, nothing more.
expected=".quorvel-install
quorvel
resources/executor/quorvel-executor
resources/legal/LICENSE.txt
resources/legal/THIRD-PARTY-NOTICES.txt
resources/tools/quorvel-app-icon
resources/tools/quorvel-clipboard-image
resources/web-extensions/libquorvel-heap-trim.so
resources/web-extensions/libquorvel-page-bytes.so
share/applications/com.quorvel.desktop.desktop"
for size in 16 24 32 48 64 256; do
    expected+=$'\n'"share/icons/hicolor/${size}x${size}/apps/com.quorvel.desktop.png"
done
expected+=$'\n'"share/metainfo/com.quorvel.desktop.metainfo.xml"
actual=$(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<<"$expected")
if [[ $actual == "$expected" ]]; then ok "the installed folder has exactly the release layout"; else
    fail "layout differs:"; diff <(echo "$expected") <(echo "$actual"); fi
for program in quorvel resources/executor/quorvel-executor resources/tools/quorvel-app-icon resources/tools/quorvel-clipboard-image; do
    [[ -x $prefix/$program ]] || fail "$program is not executable"
done
[[ ! -s $prefix/.quorvel-install ]] || fail "the marker is not empty"
for size in 16 24 32 48 64 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/com.quorvel.desktop.png
    cmp -s "$icon" "$source/resources/icons/icon-$size.png" || fail "the ${size}px icon is not the app's icon"
done

# The launcher files validate; the entry starts the installed executable by its absolute path.
entry=$prefix/share/applications/com.quorvel.desktop.desktop
if desktop-file-validate "$entry"; then ok "the installed desktop entry validates"; else fail "desktop-file-validate"; fi
grep -qxF "Exec=\"$prefix/quorvel\"" "$entry" && ok "Exec names the installed executable" || fail "Exec: $(grep ^Exec= "$entry")"
# Any prefix installs: one holding a backslash, "%", quotes and a space gives the same layout, and its entry
# validates and names that executable.
odd="$root/odd\\pre%fix \"q\" \$x"
if cmake --install "$build" --prefix "$odd" >"$root/install-odd.log" 2>&1; then
    odd_files=$(cd "$odd" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
    [[ $odd_files == "$expected" ]] && ok "a prefix with a backslash, % and quotes installs the layout" || fail "layout under $odd"
    desktop-file-validate "$odd/share/applications/com.quorvel.desktop.desktop" && ok "its entry validates" || fail "its entry"
    grep -q '^Exec=env "' "$odd/share/applications/com.quorvel.desktop.desktop" && ok "its Exec starts the program through env" ||
        fail "its Exec: $(grep ^Exec= "$odd/share/applications/com.quorvel.desktop.desktop")"
else
    cat "$root/install-odd.log"; fail "cmake --install into $odd"
fi
# A prefix that is not UTF-8 cannot be named by a desktop entry: refused before anything is copied.
latin1=$root/caf$'\xe9'
if cmake --install "$build" --prefix "$latin1" >"$root/install-latin1.log" 2>&1; then
    fail "cmake --install into a prefix that is not UTF-8 succeeded"
else
    grep -q "the program path is not UTF-8" "$root/install-latin1.log" && [[ ! -e $latin1 ]] &&
        ok "a prefix that is not UTF-8 is refused and nothing is installed" || { cat "$root/install-latin1.log"; fail "its refusal"; }
fi

metainfo=$prefix/share/metainfo/com.quorvel.desktop.metainfo.xml
if appstreamcli validate --no-net "$metainfo"; then ok "the metainfo validates"; else fail "appstreamcli validate"; fi
grep -q "<release version=\"$version\"" "$metainfo" && ok "the metainfo names version $version" || fail "metainfo version"

# The current user's launcher, written by the installed app and removed again.
export HOME=$root/home XDG_DATA_HOME=$root/home/data XDG_STATE_HOME=$root/home/state XDG_CONFIG_HOME=$root/home/config
export XDG_CACHE_HOME=$root/home/cache XDG_RUNTIME_DIR=$root/home/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QUORVEL_API_URL QUORVEL_PORTAL_URL
user_entry=$XDG_DATA_HOME/applications/com.quorvel.desktop.desktop
if env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/quorvel" --install-desktop-entry >"$root/launcher.out"; then
    ok "--install-desktop-entry runs without a display"
else fail "--install-desktop-entry"; fi
grep -qF "wrote $user_entry" "$root/launcher.out" || fail "--install-desktop-entry did not say what it wrote"
desktop-file-validate "$user_entry" && ok "the user's desktop entry validates" || fail "the user's entry does not validate"
grep -qxF "Exec=\"$prefix/quorvel\"" "$user_entry" || fail "the user's entry names $(grep ^Exec= "$user_entry")"
cmp -s "$XDG_DATA_HOME/icons/hicolor/256x256/apps/com.quorvel.desktop.png" "$source/resources/icons/icon-256.png" \
    || fail "the user's 256px icon"
"$prefix/quorvel" --remove-desktop-entry >/dev/null || fail "--remove-desktop-entry"
left=$(find "$XDG_DATA_HOME" -type f 2>/dev/null)
[[ -z $left ]] && ok "--remove-desktop-entry removes every launcher file" || fail "left behind: $left"

# Headless checks from the installed folder: the dev CLI beside the installed app finds what the app finds.
cp "$invoke" "$prefix/quorvel-invoke"
mkdir -p "$root/bin" "$root/share/applications" "$root/share/icons/hicolor/scalable/apps"
blender=$root/bin/blender
printf '#!/bin/sh\necho "Blender 4.2.0"\n' >"$blender"
chmod +x "$blender"
printf '[Desktop Entry]\nType=Application\nName=Blender\nExec=%s %%f\nIcon=blender\n' "$blender" \
    >"$root/share/applications/blender.desktop"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>' \
    >"$root/share/icons/hicolor/scalable/apps/blender.svg"
answer=$(PATH=$root/bin:$PATH XDG_DATA_DIRS=$root/share "$prefix/quorvel-invoke" apps_helper_build '{}' 2>"$root/invoke.err")
if grep -q '"version"' <<<"$answer"; then ok "the installed helper is found and answers its build"; else
    fail "apps_helper_build: $answer $(tail -n 3 "$root/invoke.err")"; fi
answer=$(PATH=$root/bin:$PATH XDG_DATA_DIRS=$root/share "$prefix/quorvel-invoke" apps_list '{}' \
    app_icon "{\"location\":\"$blender\"}" 2>"$root/invoke.err")
if grep -q '^"data:image/png;base64,iVBORw0KGgo' <<<"$(tail -n 1 <<<"$answer")"; then
    ok "app_icon answers a PNG through the installed icon tool"
else fail "app_icon: $(tail -n 1 <<<"$answer" | cut -c1-200) $(tail -n 3 "$root/invoke.err")"; fi
rm "$prefix/quorvel-invoke"

# Starts the installed app on a virtual display; waits for its first page load and the module's log line.
log=$XDG_STATE_HOME/com.quorvel.desktop/logs/Quorvel.log
start_installed() {
    local what=$1
    rm -f "$log"
    QUORVEL_REPORT_FIRST_LOAD=1 QUORVEL_API_URL=http://127.0.0.1:9/ setsid xvfb-run -a -s "-screen 0 1280x1024x24" \
        dbus-run-session -- "$prefix/quorvel" >"$root/gui.out" 2>"$root/gui.err" &
    gui_pid=$!
    local waited=0
    while ((waited < 240)) && ! { grep -q '^first-load$' "$root/gui.err" && grep -q 'page bytes module is loaded' "$log" 2>/dev/null; }; do
        sleep 0.5
        waited=$((waited + 1))
    done
    if grep -q '^first-load$' "$root/gui.err"; then ok "$what: the page loads"; else
        fail "$what: no first load: $(tail -n 5 "$root/gui.err")"; fi
    if grep -q 'page bytes module is loaded' "$log" 2>/dev/null; then ok "$what: the web-process module loads"; else
        fail "$what: the web-process module did not load"; fi
    kill -- -"$gui_pid" 2>/dev/null
    wait "$gui_pid" 2>/dev/null
    gui_pid=""
}
start_installed "installed app"

# An update from the fake web API onto the installed folder, then the new release starts from the same path.
touch "$prefix/resources/only-in-the-old-release"
if QUORVEL_INSTALLED=$prefix QUORVEL_MAKE_RELEASE=$source/scripts/make-release.sh QUORVEL_BUILD_DIR=$build \
    "$update_test" >"$root/update.out" 2>&1; then ok "the release archive installs as an update"; else
    cat "$root/update.out"; fail "the update onto the installed folder"; fi
[[ ! -e $prefix/resources/only-in-the-old-release ]] || fail "the installed folder was not replaced"
start_installed "updated app"

if ((failures)); then
    echo "$failures release folder check(s) failed"
    exit 1
fi
echo "all release folder checks passed"
