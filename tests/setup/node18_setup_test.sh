#!/usr/bin/env bash
# A fresh Debian 12 machine has Node 18, older than the page's tools need.
# Debian 12's own node (its packages unpacked over /usr in a mount namespace
# of the test's own, so /usr/bin/node is 18 for everything the test starts):
# scripts/setup installs the pinned Node into the project's .node/, and the
# page builds with that one.
#   node18_setup_test.sh SOURCE_DIR WORK_DIR
# WORK_DIR keeps the downloaded packages between runs; npm's cache keeps what
# setup fetches.
set -euo pipefail
src=$1 work=$2

if [ "${3:-}" != --inside ]; then
  debs=$work/debs
  mkdir -p "$debs"
  if [ ! -f "$debs/complete" ]; then
    rm -f "$debs"/*.deb
    version=$(apt-cache madison nodejs | awk -F'|' '{ gsub(/ /, "", $2) } $2 ~ /^18\./ { print $2; exit }')
    [ -n "$version" ] || { echo "no Node 18 in the package sources"; exit 1; }
    # The program, its library, and the packages it loads some built-in
    # modules from (/usr/share/nodejs).
    (cd "$debs" && apt-get download -q "nodejs=$version" "libnode108=$version" node-acorn node-xtend \
       node-cjs-module-lexer node-undici node-busboy 2>&1 | grep -v '^W:' || true)
    [ "$(ls "$debs"/*.deb | wc -l)" = 7 ] || { echo "Node 18 could not be downloaded"; exit 1; }
    touch "$debs/complete"
  fi
  tree=$(mktemp -d /tmp/brova-node18-XXXXXX)
  trap 'rm -rf "$tree"' EXIT
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$tree/debian"; done
  as_root=()
  [ "$(id -u)" = 0 ] || as_root=(--map-root-user)
  unshare --mount "${as_root[@]}" "$0" "$src" "$work" --inside "$tree"
  exit
fi

tree=$4
mount -t overlay overlay -o "lowerdir=$tree/debian/usr:/usr" /usr
hash -r
[[ $(node --version) == v18.* ]] || { echo "not Node 18 in front: $(command -v node) $(node --version)"; exit 1; }

# A copy of the sources without their build output, page packages or Node.
mkdir "$tree/src"
tar -C "$src" --exclude='./build*' --exclude=node_modules --exclude=./.node --exclude=./.git -cf - . |
  tar -C "$tree/src" -xf -
cd "$tree/src"

# What the machine's own build fetched is taken from npm's cache.
export npm_config_prefer_offline=true
scripts/setup | tee "$tree/setup.log"
grep -q "installing Node" "$tree/setup.log" || { echo "setup kept Node 18"; exit 1; }
# The packages setup installed stay: the build does not install them again.
touch ui/node_modules/.installed-by-setup
# The page alone: the build's configuration picks the project's Node.
cmake -S . -B build -G Ninja -DBROVA_TESTS=OFF -DBROVA_ONLY=core >"$tree/configure.log"
grep "The page is built" "$tree/configure.log"
grep -q "The page is built with Node .* ($tree/src/.node/bin/node)" "$tree/configure.log" ||
  { echo "the page's Node is not the project's"; cat "$tree/configure.log"; exit 1; }
cmake --build build --target brova_page_dist
[ -s build/ui/dist/index.html ] || { echo "no page"; exit 1; }
[ -f ui/node_modules/.installed-by-setup ] || { echo "the build installed the page's packages again"; exit 1; }
ls build/ui/dist/assets | grep -q '^index-.*\.js$' || { echo "no page script"; exit 1; }
echo "page built with $(.node/bin/node --version) while $(node --version) is /usr/bin/node"
