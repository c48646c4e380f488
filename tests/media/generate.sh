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
  tone_silence_tone.wav tone_hole_tone.mkv second_audio_default.mp4 truncated.mp4 empty.mp4 text.txt
  pitch_h264.mp4 pitch_hevc.mp4)
# The sound-in-step sources (see the block "Sound in step" below).
sync_files=(sync_bframes.mp4 sync_no_bframes.mp4 sync.mov sync.mkv sync_late_sound.mkv sync_opus.mkv sync.webm
  sync_ac3.ts sync_mp2.ts sync.mp3 sync.m4a sync_vfr.mp4 sync_editlist.mp4 sync.flac sync.opus sync_early_sound.ts
  sync_opus_ntsc.mkv)
files+=("${sync_files[@]}")

source "$(dirname "$0")/up_to_date.sh"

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
# The same tone with no packets at all from 1 s to 2 s: a hole in the
# sound's timestamps, as a recorder that stalled leaves it.
ff -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=3,volume=0.5,asetnsamples=n=480,aselect='not(between(t,1,1.999))'" \
  -c:a pcm_s16le "$work/tone_hole_tone.mkv" &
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
# ---- Sound in step -------------------------------------------------------
# 16 s sources whose sound can be placed to the millisecond: every whole
# second the picture is one white frame and the sound a 30-ms sweep from
# 500 to 3000 Hz starting at the same instant, over quiet noise that makes
# any stretch of the sound unique (tests/support/av_sync.h measures both).
# Each file carries the traits of another maker: B-frames or none, 1-s or
# 2-s groups, MOV, Matroska with its sound starting late, WebM, MPEG-TS with
# AC-3 and MP2 (streams starting near 1.47 s), MP3 and M4A with a start
# offset, variable frame rate, and an edit list.
sync_sound() {  # <sample rate> [<seconds>]
  local beep="if(lt(mod(t,1),0.03),0.6*sin(2*PI*(500*mod(t,1)+41666.6667*mod(t,1)*mod(t,1))),0)"
  printf "aevalsrc='0.1*(2*random(0)-1)+%s':sample_rate=%s:duration=%s" "$beep" "$1" "${2:-16}"
}
sync_picture() {  # <frame rate>
  printf "testsrc2=size=160x120:rate=%s:duration=16,drawbox=w=iw:h=ih:color=white:t=fill:enable='eq(mod(n,%s),0)'" "$1" "$1"
}
sync_x264() {  # <group length in frames> <B-frames>
  printf '%s\n' -c:v libx264 -preset veryfast -pix_fmt yuv420p -g "$1" -keyint_min "$1" -sc_threshold 0 -bf "$2"
}
sync_av() {  # <frame rate> <sample rate> <output> <options...>
  local rate=$1 sample_rate=$2 output=$3
  shift 3
  ff -f lavfi -i "$(sync_picture "$rate")" -f lavfi -i "$(sync_sound "$sample_rate")" -map 0:v -map 1:a "$@" "$work/$output"
}
(
  mapfile -t x264 < <(sync_x264 60 2)
  sync_av 30 48000 sync_bframes.mp4 "${x264[@]}" -c:a aac -b:a 96k
  # Cut by stream copy within a group: the file starts with an edit list.
  ff -ss 1.5 -i "$work/sync_bframes.mp4" -c copy "$work/sync_editlist.mp4"
) &
sync_av 30 48000 sync_no_bframes.mp4 $(sync_x264 30 0) -c:a aac -b:a 96k &
sync_av 24 48000 sync.mov $(sync_x264 48 2) -c:a aac -b:a 96k &
sync_av 30 48000 sync.mkv $(sync_x264 60 2) -c:a aac -b:a 96k &
# The sound's first block 0.15 s after the picture's, its content in step
# (the trim is an output filter: an input's own start would be taken off).
sync_av 30 48000 sync_late_sound.mkv $(sync_x264 60 2) -af atrim=start=0.15 -c:a aac -b:a 96k &
# Opus in Matroska: a codec delay, and the first block before the picture's.
sync_av 30 48000 sync_opus.mkv $(sync_x264 60 2) -c:a libopus &
sync_av 30 48000 sync.webm -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k -g 60 -c:a libopus &
sync_av 30 48000 sync_ac3.ts $(sync_x264 60 2) -c:a ac3 -b:a 128k &
sync_av 25 48000 sync_mp2.ts $(sync_x264 50 0) -c:a mp2 -b:a 128k &
ff -f lavfi -i "$(sync_sound 44100)" -c:a libmp3lame -b:a 128k "$work/sync.mp3" &
ff -f lavfi -i "$(sync_sound 48000)" -af atrim=start=0.3 -c:a aac -b:a 96k "$work/sync.m4a" &
# Frames at uneven times (60 fps with two of every five and more left out;
# the white frames stay).
ff -f lavfi -i "$(sync_picture 60),select='eq(mod(n,60),0)+not(eq(mod(n,5),1)+eq(mod(n,5),3)+eq(mod(n,7),2))'" \
  -f lavfi -i "$(sync_sound 48000)" -map 0:v -map 1:a -fps_mode vfr $(sync_x264 40 2) -c:a aac -b:a 96k \
  "$work/sync_vfr.mp4" &
ff -f lavfi -i "$(sync_sound 48000)" -c:a flac "$work/sync.flac" &
ff -f lavfi -i "$(sync_sound 48000)" -c:a libopus "$work/sync.opus" &
# Plain MPEG-TS: its sound starts 21 ms before its picture.
sync_av 30 48000 sync_early_sound.ts $(sync_x264 60 2) -c:a aac -b:a 96k -f mpegts &
# 24000/1001 fps in 2-s groups with Opus at 128 kb/s, 20 s; a white frame is
# the first frame of each second.
ff -f lavfi -i "testsrc2=size=160x120:rate=24000/1001:duration=20,drawbox=w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,1),0.0417)'" \
  -f lavfi -i "$(sync_sound 48000 20)" -map 0:v -map 1:a $(sync_x264 48 2) -c:a libopus -b:a 128k -ac 2 \
  "$work/sync_opus_ntsc.mkv" &
# ---- end of Sound in step ------------------------------------------------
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
