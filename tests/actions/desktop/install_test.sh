#!/bin/sh
# cmake --install into a scratch prefix: the layout, a desktop entry that
# desktop-file-validate accepts, and the installed program running an action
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
desktop-file-validate "$prefix/share/applications/brova.desktop"
entry="$prefix/share/applications/brova.desktop"
# "Open with Brova" hands the files over; the entry names the types it reads.
grep -qx "Exec=$prefix/bin/brova %F" "$entry" || { echo "no file argument"; cat "$entry"; exit 1; }
for type in video/mp4 video/x-matroska audio/mpeg audio/flac; do
  grep -q "^MimeType=.*$type;" "$entry" || { echo "no MIME type $type"; exit 1; }
done
grep -qx "Exec=$prefix/bin/brova --action convert-mp4 %f" "$prefix/share/applications/brova.desktop" ||
  { echo "no convert action"; cat "$prefix/share/applications/brova.desktop"; exit 1; }
"$python" "$e2e" --program "$prefix/bin/brova" --fake-desktop "$fake" --media "$media" --only failed
