#!/usr/bin/env bash
# Generates the fixture media into a folder with ffmpeg's lavfi sources.
# Usage: generate.sh <folder with ffmpeg and ffprobe> <output folder>
# Nothing is redone while the stamp (this script and the tool's version)
# matches and every file is there. See README.md for the list.
set -euo pipefail
bin=$1
out=$2
ffmpeg="$bin/ffmpeg"
ffprobe="$bin/ffprobe"
mkdir -p "$out"

files=(h264_aac.mp4 h264_no_bframes.mp4 rotated.mp4 rotated_plus90.mp4 hevc_aac.mp4
  vp9_opus.webm audio.mp3 audio.wav audio.m4a cover.flac anim.gif image.png
  tone_silence_tone.wav second_audio_default.mp4 truncated.mp4 empty.mp4 text.txt
  pitch_h264.mp4 pitch_hevc.mp4)

stamp="$out/.stamp"
want_stamp="$(sha256sum "$0" | cut -d' ' -f1) $("$ffmpeg" -version | head -n1)"
if [[ -f $stamp && $(<"$stamp") == "$want_stamp" ]]; then
  complete=1
  for f in "${files[@]}"; do [[ -e $out/$f ]] || complete=0; done
  ((complete)) && exit 0
fi
rm -f "$stamp"

work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

ff() { "$ffmpeg" -hide_banner -nostdin -loglevel error -y "$@"; }
video="testsrc2=size=320x240:rate=25"
tone="sine=frequency=440:sample_rate=48000"
x264=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25)

# Each job writes into the work folder; files move into place at the end.
jobs_run() {
  ff -f lavfi -i "$video:duration=3" -f lavfi -i "$tone:duration=3" -ac 2 \
    "${x264[@]}" -bf 2 -c:a aac -b:a 96k -shortest "$work/h264_aac.mp4"
  head -c "$(($(stat -c %s "$work/h264_aac.mp4") / 2))" "$work/h264_aac.mp4" >"$work/truncated.mp4"
  # The stream tag becomes a display matrix; its sign is as ffprobe reports it.
  ff -i "$work/h264_aac.mp4" -c copy -metadata:s:v:0 rotate=270 "$work/rotated.mp4"
  ff -i "$work/h264_aac.mp4" -c copy -metadata:s:v:0 rotate=90 "$work/rotated_plus90.mp4"
}
jobs_run &
ff -f lavfi -i "$video:duration=3" "${x264[@]}" -bf 0 -an "$work/h264_no_bframes.mp4" &
ff -f lavfi -i "$video:duration=2" -f lavfi -i "$tone:duration=2" \
  -c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p \
  -c:a aac -shortest "$work/hevc_aac.mp4" &
ff -f lavfi -i "$video:duration=2" -f lavfi -i "$tone:duration=2" \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -c:a libopus -shortest "$work/vp9_opus.webm" &
ff -f lavfi -i "$tone:duration=3" -c:a libmp3lame -b:a 128k "$work/audio.mp3" &
ff -f lavfi -i "$tone:duration=3" -ac 2 -c:a pcm_s16le "$work/audio.wav" &
ff -f lavfi -i "$tone:duration=3" -c:a aac -b:a 96k "$work/audio.m4a" &
(
  ff -f lavfi -i "$video:duration=1" -frames:v 1 "$work/image.png"
  ff -f lavfi -i "$tone:duration=3" -i "$work/image.png" -map 0:a -map 1:v -c:a flac -c:v png \
    -disposition:v attached_pic -metadata:s:v title="Album cover" -metadata:s:v comment="Cover (front)" \
    "$work/cover.flac"
) &
ff -f lavfi -i "testsrc2=size=160x120:rate=10:duration=2" "$work/anim.gif" &
ff -f lavfi -i "aevalsrc='if(between(t,1,2),0,0.5*sin(2*PI*440*t))':sample_rate=48000:duration=3" \
  -c:a pcm_s16le "$work/tone_silence_tone.wav" &
ff -f lavfi -i "$video:duration=2" -f lavfi -i "$tone:duration=2" -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=2" \
  -map 0:v -map 1:a -map 2:a "${x264[@]}" -c:a aac -disposition:a:0 0 -disposition:a:1 default \
  -shortest "$work/second_audio_default.mp4" &
# Sound whose pitch tells the second it comes from (200 Hz + 20 Hz a
# second) under a picture with a key frame every 2 s.
pitch="aevalsrc='0.5*sin(2*PI*(200+20*floor(t))*t)':sample_rate=48000:duration=12"
ff -f lavfi -i "testsrc2=size=160x120:rate=25:duration=12" -f lavfi -i "$pitch" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -bf 2 \
  -c:a aac -b:a 96k -shortest "$work/pitch_h264.mp4" &
ff -f lavfi -i "testsrc2=size=160x120:rate=25:duration=12" -f lavfi -i "$pitch" \
  -c:v libx265 -preset ultrafast -pix_fmt yuv420p -tag:v hvc1 \
  -x265-params keyint=50:min-keyint=50:scenecut=0:open-gop=0:log-level=error \
  -c:a aac -b:a 96k -shortest "$work/pitch_hevc.mp4" &
: >"$work/empty.mp4"
printf 'This is a text file, not media.\n' >"$work/text.txt"

failed=0
for job in $(jobs -p); do wait "$job" || failed=1; done
if ((failed)); then
  echo "generating the fixture media failed" >&2
  exit 1
fi

# Check the properties the tests rely on.
check() {
  local file=$1 entries=$2 want=$3 got
  got=$("$ffprobe" -v error -show_entries "$entries" -of csv=p=0 "$work/$file" | sed '/^$/d' | paste -sd, -)
  if [[ $got != "$want" ]]; then
    echo "$file: $entries is '$got', expected '$want'" >&2
    exit 1
  fi
}
check rotated.mp4 stream_side_data=rotation -90
check rotated_plus90.mp4 stream_side_data=rotation 90
check second_audio_default.mp4 stream_disposition=default 1,0,1
check cover.flac stream_disposition=attached_pic 0,1

for f in "${files[@]}"; do mv -f "$work/$f" "$out/$f"; done
printf '%s' "$want_stamp" >"$stamp"
