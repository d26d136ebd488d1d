#!/usr/bin/env bash
# Installs every Debian and npm dependency of the build and the tests. Idempotent: a
# machine that already has everything installs nothing and touches no registry.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
    # toolchain
    build-essential cmake ninja-build pkg-config clang ccache
    # core libraries
    nlohmann-json3-dev libfmt-dev libspdlog-dev libasio-dev libssl-dev
    libcurl4-openssl-dev libglib2.0-dev libicu-dev libsecret-1-dev libbrotli-dev libpcre2-dev
    # update signatures; the tests make their keys with the minisign program
    libsodium-dev minisign
    # windows and web views
    libgtk-3-dev libwebkit2gtk-4.1-dev libxfixes-dev libwayland-dev
    # the OpenGL driver: on a machine with no GPU it rasterises on the CPU (WebGL for the model viewer)
    libgl1-mesa-dri
    # pasted clipboard images are stored as PNG; JPEGs are checked whole with libjpeg, still WebPs decoded with
    # libwebp and animated ones read through gdk-pixbuf's WebP loader
    libpng-dev libjpeg-dev libwebp-dev webp-pixbuf-loader
    # the helper program's media engine, and the application its tests drive
    libgdk-pixbuf-2.0-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good libpoppler-glib-dev libassimp-dev libzstd-dev zlib1g-dev blender
    # tests: unit, fake web API, keyring, headless windows, browser tests, clipboard owner
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libxtst-dev
    dbus dbus-x11 gnome-keyring xvfb xauth xdotool xclip webkit2gtk-driver chromium imagemagick
    # tests: the frameless window under a real window manager; the desktop's default-application lookup (gio)
    openbox x11-utils libglib2.0-bin
    # tests: the test authority of the conversation suite's https service
    openssl
    # tests: the launcher files validated as the desktop reads them; the app as a native Wayland client
    desktop-file-utils appstream weston
    # tests: the clipboard as a Wayland client, under compositors that give their windows the keyboard (cage needs
    # Xwayland), and the owner's window
    cage xwayland wayland-protocols mutter
    # tests: the accessibility bus a screen reader listens on, and the listener's library
    at-spi2-core libatspi2.0-dev
)

missing=()
for package in "${DEBIAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing Debian packages: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node 20 and npm 11 come with the machine; Debian's npm is never installed.
if ! command -v node >/dev/null; then
    echo "Node.js 20 is required on PATH (it comes with the development machine)." >&2
    exit 1
fi
if [[ ! -d tools/node_modules ]] || [[ tools/package-lock.json -nt tools/node_modules ]]; then
    (cd tools && npm ci --no-audit --no-fund --loglevel=error)
    touch tools/node_modules
fi
# The web interface's libraries and test tools, exactly as web/package-lock.json pins them (no browser
# download: the browser tests drive Debian's chromium).
if [[ ! -d web/node_modules ]] || [[ web/package-lock.json -nt web/node_modules ]]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
    touch web/node_modules
fi
