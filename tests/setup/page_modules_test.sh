#!/usr/bin/env bash
# The build installs the page's packages only when they are missing or older
# than the lock file: after scripts/setup has installed them, a fresh build
# folder does not install them a second time.
#   page_modules_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d /tmp/brova-modules-XXXXXX)
trap 'rm -rf "$work"' EXIT
page=$work/ui
mkdir -p "$page/node_modules" "$work/bin"
# An npm that records its runs and installs as `npm ci` does.
cat >"$work/bin/npm" <<FAKE
#!/bin/sh
echo "\$*" >>"$work/npm-runs"
echo '{}' >node_modules/.package-lock.json
FAKE
chmod +x "$work/bin/npm"
runs() { [ -f "$work/npm-runs" ] && wc -l <"$work/npm-runs" || echo 0; }
install() { cmake -DNPM="$work/bin/npm" -DPAGE="$page" -P "$src/ui/scripts/install-modules.cmake" >/dev/null; }

echo '{}' >"$page/package.json"
echo '{}' >"$page/package-lock.json"
touch -d '-1 hour' "$page/package.json" "$page/package-lock.json"

install
[ "$(runs)" = 1 ] || { echo "missing packages were not installed"; exit 1; }
install
[ "$(runs)" = 1 ] || { echo "packages installed from this lock file were installed again"; exit 1; }
touch "$page/package-lock.json"
touch -d '-1 minute' "$page/node_modules/.package-lock.json"
install
[ "$(runs)" = 2 ] || { echo "a newer lock file did not install the packages"; exit 1; }
touch -d '-1 minute' "$page/node_modules/.package-lock.json"
touch "$page/package.json"
install
[ "$(runs)" = 3 ] || { echo "a newer package.json did not install the packages"; exit 1; }
grep -qx "ci --no-audit --no-fund --loglevel=error" "$work/npm-runs" || { echo "not npm ci: $(cat "$work/npm-runs")"; exit 1; }
echo "installed only when missing or older than the lock file"
