#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer,
# checks the generated bindings and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

# The native build builds the web interface (its checkers included) and embeds it.
build=build-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON >/dev/null
cmake --build "$build"
cmake --build "$build" --target check-bindings

# The web interface's own unit and browser tests, on the build the native one embeds.
(cd web && npm test && npm run test:browser)

# Leaks are checked; the dispatcher's pools are joined before exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
