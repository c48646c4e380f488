#!/bin/sh
# cmake --install into a scratch prefix: the layout, stripped binaries, a
# desktop entry that desktop-file-validate accepts without a remark, the
# prefix's MIME and icon caches, and the installed program running an action
# (with its own ffprobe link) under the test's display and session bus.
#   install_test.sh BUILD_DIR PYTHON E2E_SCRIPT FAKE_DESKTOP MEDIA_DIR
set -eu
build=$1 python=$2 e2e=$3 fake=$4 media=$5
prefix=$(mktemp -d /tmp/brova-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/brova libexec/brova/brova libexec/brova/ffmpeg libexec/brova/ffprobe \
            libexec/brova/gstreamer/libgstbrovaasset.so share/applications/brova.desktop \
            share/icons/hicolor/scalable/apps/brova.svg; do
  [ -e "$prefix/$file" ] || { echo "missing: $file"; exit 1; }
done
entry="$prefix/share/applications/brova.desktop"
# Clean: no error, warning or hint.
report=$(desktop-file-validate "$entry" 2>&1) || { echo "$report"; exit 1; }
[ -z "$report" ] || { echo "desktop-file-validate: $report"; exit 1; }
# Stripped, as a distribution ships it.
for binary in libexec/brova/brova libexec/brova/gstreamer/libgstbrovaasset.so; do
  if readelf -S "$prefix/$binary" | grep -q '\.debug_info'; then echo "not stripped: $binary"; exit 1; fi
done
size=$(stat -c %s "$prefix/libexec/brova/brova")
[ "$size" -lt 20000000 ] || { echo "the installed program is $size bytes"; exit 1; }
# The prefix's databases know the entry: "Open with Brova" is offered at once.
cache="$prefix/share/applications/mimeinfo.cache"
for type in video/mp4 image/gif audio/flac; do
  grep -q "^$type=\(.*;\)\?brova\.desktop;" "$cache" || { echo "mimeinfo.cache lacks $type"; cat "$cache"; exit 1; }
done
[ -f "$prefix/share/icons/hicolor/icon-theme.cache" ] || { echo "no icon cache"; exit 1; }
# A staged install (DESTDIR) leaves the databases to the package's triggers.
staged=$(mktemp -d /tmp/brova-staged-XXXXXX)
trap 'rm -rf "$prefix" "$staged"' EXIT
DESTDIR=$staged cmake --install "$build" --prefix /usr >/dev/null
[ -f "$staged/usr/share/applications/brova.desktop" ] || { echo "no staged entry"; exit 1; }
[ ! -e "$staged/usr/share/applications/mimeinfo.cache" ] || { echo "a staged install wrote mimeinfo.cache"; exit 1; }
# "Open with Brova" hands the files over; the entry names the types it reads.
grep -qx "Exec=$prefix/bin/brova %F" "$entry" || { echo "no file argument"; cat "$entry"; exit 1; }
for type in video/mp4 video/x-matroska audio/mpeg audio/flac; do
  grep -q "^MimeType=.*$type;" "$entry" || { echo "no MIME type $type"; exit 1; }
done
grep -qx "Exec=$prefix/bin/brova --action convert-mp4 %f" "$prefix/share/applications/brova.desktop" ||
  { echo "no convert action"; cat "$prefix/share/applications/brova.desktop"; exit 1; }
"$python" "$e2e" --program "$prefix/bin/brova" --fake-desktop "$fake" --media "$media" --only failed
