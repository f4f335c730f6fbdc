#!/usr/bin/env bash
# Installs what is missing, builds and starts VLQimed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
scripts/build.sh build -DVLQIMED_BUILD_TESTS=OFF >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "vlqimed: no display to open its window on (DISPLAY and WAYLAND_DISPLAY are unset); run it from a desktop session." >&2
    exit 1
fi
exec build/vlqimed
