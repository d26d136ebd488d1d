#!/usr/bin/env bash
# Runs the tests that need an X display on a private virtual one.
set -euo pipefail
export GTK_USE_PORTAL=0 NO_AT_BRIDGE=1
# Used only by sanitizer builds.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan_gtk.supp"
# GLib has no frame pointers: only the slow unwinder reaches the GTK frames the suppressions name.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
# Freed memory the sanitizer holds back to catch a use after free (256 MiB by default) is resident memory: a small
# hold keeps what the clipboard's memory test measures the reader's own.
export ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=16"
exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"
