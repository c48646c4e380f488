#!/usr/bin/env bash
# Makes the conformance table's sources with other makers' tools (ffmpeg,
# GStreamer, mkvmerge, opusenc, lame, flac), never with this program.
# Usage: make_sources.sh <folder with ffmpeg> <output folder>
#
# Every picture carries its own source time: each frame draws the time the
# generator gave it, in milliseconds, as a 14-bit barcode along its bottom
# 16 rows (bit k white in the 11-pixel block at x = 3 + 11k). Every whole
# second one frame is white and the sound has a 30-ms sweep, over quiet
# noise that makes any stretch of sound unique. The sound-only files hold
# the same generator's sound 3 s on, the voice take 7 s on, so a sound that
# was not replaced or mixed in cannot pass for one that was.
# Nothing is redone while the stamp (this script and ffmpeg's version)
# matches and every file is there.
set -euo pipefail
bin=$1
out=$2
ffmpeg="$bin/ffmpeg"
mkdir -p "$out"

videos=(bframes.mp4 no_bframes_gst.mp4 open_gop_mkvmerge.mkv hevc.mp4 vfr.mp4 editlist.mp4 sound_early.mp4
  sound_late.mkv ac3.ts mp2_gst.ts opus.mkv vp9.webm gst.mov)
sounds=(lame.mp3 aac.m4a flac.flac opusenc.ogg pcm.wav voice_take.wav)
# Partners of another codec at the other sources' frame rates, for the join
# that re-encodes (hevc.mp4 is the partner at 30 fps).
partners=(hevc_25.mp4 hevc_24.mp4 hevc_23976.mp4)
# Sound and picture of unequal length: a sound that ends 6 s before its
# picture, one that runs 6 s past it, and one with 2 s without any packet.
unequal=(sound_short.mp4 sound_long.mp4 sound_gap.mkv)
# Program streams, transport streams, AVI and MOV of the codecs they carry.
container_sources=(mpeg2.vob mpeg2_gst.mpg mpeg2.ts interlaced.ts mpeg4_mp3.avi h264_mp3.avi mpeg4_mp3_gst.avi
  h264_mp3_gst.avi prores.mov mjpeg.mov)
# Sound codecs whose packets a cut cannot simply copy (an MP3's bit
# reservoir and encoder delay, Vorbis priming, Opus pre-skip), from the
# encoders people use; and FLVs, whose sound's priming sits in their time
# line (ffmpeg's) or is not counted at all (GStreamer's).
sound_codec_sources=(lame_cbr.mp3 lame_vbr.mp3 ffmpeg.mp3 vorbis.ogg vorbis_gst.ogg flv.flv flv_gst.flv)
# ---- live recordings and rates: WebM written live (no length, no cues) as
# browsers and recorders write it; Ogg Theora; an MP4 copied out of
# Matroska, whose average rate reads a hair above 30; GStreamer's Matroska
# at 29.97, whose stated length stops a microsecond before its last frame
# ends; AMR-NB sound in 3GP.
live_sources=(live_gst.webm live_ffmpeg.webm theora.ogv theora_gst.ogv mkv_copy.mp4 h264_2997_gst.mkv amrnb_gst.3gp)
# ---- recorder codecs and containers: what cameras, phones, voice recorders
# and download tools write. An XviD AVI with B-frames; voice-recorder Vorbis
# at 8 and 11.025 kHz mono; 8-kHz mono AAC in MP4; PCM in MOV; MP2 in MP4
# and TS; AMR-NB in 3GP; an XviD AVI whose MP3 runs on 24 ms past its last
# frame, less than a frame; an XviD AVI at 30 fps with two B-frames, which
# ffmpeg plays with its sound 10 ms ahead of the picture.
recorder_sources=(avi_xvid_mp3.avi vorbis_8k.ogg vorbis_11k.ogg v_8k_mono.mp4 pcm_h264.mov mp2.mp4 mp2_ffmpeg.ts
  amrnb_ffmpeg.3gp xvid_mp3_tail.avi avi_xvid_bf2_mp3.avi)
# ---- high frame rates: a camera's, phone's or game recorder's 60, 50 and
# 59.94 fps, large enough (352x264) that a compression to the table's sizes
# halves the rate.
high_rate_sources=(h264_60.mkv h264_50.mp4 h264_5994_gst.mp4)
# ---- deep colour and lossless sound: 10-bit HEVC as phones and cameras
# record it (closed groups of pictures); 10-bit H.264 (High 10, with
# B-frames) as cameras and screen recorders write it; ALAC (4096-sample
# packets, 93 ms at 44.1 kHz) beside an H.264 picture in MP4.
deep_sources=(hevc10.mp4 h264_10.mp4 alac.mp4)
# ---- stalled recordings: a browser's recording written live while the
# machine was busy, a stretch missing from both tracks (VP8 and VP9 with
# Opus); a fragmented MP4 whose sound has a hole after its first packet; a
# live WebM whose sound is stamped unevenly around its key frames.
stalled_sources=(stalled_vp8.webm stalled_vp9.webm frag_sound_gap.mp4 uneven_opus.webm)
# ---- a game recording with two sound tracks, "Game" and "Mic", each its
# own sound.
tracks_sources=(two_tracks.mkv)
# ---- a browser's own recording (headless Chromium's MediaRecorder, VP8 and
# VP9 with Opus in 60-ms packets, its frames at the times they were drawn)
# that stalled three times: the whole browser stopped for 60 ms, as a busy
# machine stops it, leaves a hole in both tracks, under 0.1 s unless the
# machine adds to it.
browser_sources=(browser_vp8.webm browser_vp9.webm)
# ---- lossless sound in packets of its own length: FLAC (the flac tool's
# 4096-sample blocks) beside an H.264 picture in Matroska (mkvmerge's); ALAC
# at 48 kHz (85-ms packets) in MP4 (ffmpeg's) and MOV (GStreamer's).
lossless_sources=(flac.mkv alac48.mp4 alac48_gst.mov)
files=("${videos[@]}" "${sounds[@]}" "${partners[@]}" "${unequal[@]}" "${container_sources[@]}" "${sound_codec_sources[@]}"
  "${live_sources[@]}" "${recorder_sources[@]}" "${high_rate_sources[@]}" "${deep_sources[@]}" "${stalled_sources[@]}"
  "${tracks_sources[@]}" "${browser_sources[@]}" "${lossless_sources[@]}")
# ---- x265 at its defaults: 10-bit HEVC in open groups of pictures (CRA key
# frames 250 frames apart, each with leading pictures that lean on the group
# before), in MP4 and in Matroska.
open_gop_hevc_sources=(hevc10_open_gop.mp4 hevc10_open_gop.mkv)
files+=("${open_gop_hevc_sources[@]}")

helpers=("$(dirname "$0")/browser_recording.py" "$(dirname "$0")/browser_recording.js")
source "$(dirname "$0")/../media/up_to_date.sh"
for tool in gst-launch-1.0 mkvmerge opusenc lame flac chromium; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup --tests)" >&2; exit 1; }
done

work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
ff() { "$ffmpeg" -hide_banner -nostdin -loglevel error -y "$@"; }
gst() { gst-launch-1.0 -q "$@" >/dev/null; }

sound() {  # <sample rate> <seconds on> [<length>]
  local beep="if(lt(mod(t,1),0.03),0.6*sin(2*PI*(500*mod(t,1)+41666.6667*mod(t,1)*mod(t,1))),0)"
  printf "aevalsrc='0.1*(2*random(0)-1)+%s':sample_rate=%s:duration=%s,atrim=start=%s,asetpts=PTS-STARTPTS" \
    "$beep" "$1" "$(( ${3:-16} + $2 ))" "$2"
}
picture() {  # <frame rate> [<seconds>]
  local chain="testsrc2=size=160x120:rate=$1:duration=${2:-16}"
  chain+=",drawbox=w=iw:h=ih:color=white:t=fill:enable='lt(mod(t+0.0005,1),1/($1))'"
  chain+=",drawbox=x=0:y=104:w=160:h=16:color=black:t=fill"
  for k in $(seq 0 13); do
    chain+=",drawbox=x=$((3 + 11 * k)):y=104:w=11:h=16:color=white:t=fill:enable='eq(mod(floor(floor(t*1000+0.5)/$((1 << k))),2),1)'"
  done
  printf '%s' "$chain"
}
x264() {  # <group length> <B-frames> [more x264 options]
  printf '%s\n' -c:v libx264 -preset veryfast -pix_fmt yuv420p -g "$1" -keyint_min "$1" -sc_threshold 0 -bf "$2"
}
tags=(-metadata:s:v:0 language=eng -metadata:s:v:0 title=Imagen -metadata:s:a:0 language=spa -metadata:s:a:0 title=Voces)
av() {  # <frame rate> <output> <options...>
  local rate=$1 output=$2
  shift 2
  ff -f lavfi -i "$(picture "$rate")" -f lavfi -i "$(sound 48000 0)" -map 0:v -map 1:a "$@" "${tags[@]}" "$work/$output"
}
# A lossless master for the tools that take raw picture and sound.
master() {  # <frame rate> <name>
  ff -f lavfi -i "$(picture "$1")" -pix_fmt yuv420p -f yuv4mpegpipe "$work/$2.y4m"
  ff -f lavfi -i "$(sound 48000 0)" -ac 2 -c:a pcm_s16le "$work/$2.wav"
}
gst_av() {  # <frame rate> <output> <mux element> <audio encoder> <B-frames>
  master "$1" "master_$2"
  gst filesrc location="$work/master_$2.y4m" ! y4mdec ! videoconvert \
    ! x264enc speed-preset=veryfast key-int-max=$(( $1 * 2 )) bframes="$5" ! h264parse ! queue ! "$3" name=mux \
    ! filesink location="$work/$2" \
    filesrc location="$work/master_$2.wav" ! wavparse ! audioconvert ! audioresample ! "$4" ! queue ! mux.
}

(
  av 30 bframes.mp4 $(x264 60 2) -c:a aac -b:a 96k
  # Cut by stream copy within a group: the file starts with an edit list.
  ff -ss 1.5 -i "$work/bframes.mp4" -map 0 -c copy "$work/editlist.mp4"
) &
gst_av 30 no_bframes_gst.mp4 mp4mux voaacenc 0 &
gst_av 25 mp2_gst.ts mpegtsmux avenc_mp2 0 &
gst_av 24 gst.mov qtmux voaacenc 2 &
(
  av 30 open_gop.mp4 $(x264 60 2) -x264-params open-gop=1 -c:a aac -b:a 96k
  mkvmerge -q -o "$work/open_gop_mkvmerge.mkv" --language 0:eng --track-name 0:Imagen --language 1:spa \
    --track-name 1:Voces "$work/open_gop.mp4"
) &
hevc() {  # <frame rate> <output>
  av "$1" "$2" -c:v libx265 -preset ultrafast -tag:v hvc1 -pix_fmt yuv420p \
    -x265-params keyint=60:min-keyint=60:scenecut=0:log-level=error -c:a aac -b:a 96k
}
hevc 30 hevc.mp4 &
hevc 25 hevc_25.mp4 &
hevc 24 hevc_24.mp4 &
hevc 24000/1001 hevc_23976.mp4 &
# Frames at uneven times: 60 fps with two of every five and more left out.
ff -f lavfi -i "$(picture 60),select='eq(mod(n,60),0)+not(eq(mod(n,5),1)+eq(mod(n,5),3)+eq(mod(n,7),2))'" \
  -f lavfi -i "$(sound 48000 0)" -map 0:v -map 1:a -fps_mode vfr $(x264 40 2) -c:a aac -b:a 96k "${tags[@]}" \
  "$work/vfr.mp4" &
# The picture's first frame 0.2 s after the sound's first sample.
av 30 sound_early.mp4 -vf trim=start=0.2 $(x264 60 2) -c:a aac -b:a 96k &
# The sound's first block 0.15 s after the picture's, its content in step.
av 30 sound_late.mkv $(x264 60 2) -af atrim=start=0.15 -c:a aac -b:a 96k &
av 30 ac3.ts $(x264 60 2) -c:a ac3 -b:a 128k &
av 24000/1001 opus.mkv $(x264 48 2) -c:a libopus -b:a 128k &
av 30 vp9.webm -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -g 60 -c:a libopus &
(
  ff -f lavfi -i "$(sound 44100 3)" -c:a pcm_s16le "$work/sound44.wav"
  lame --quiet -b 128 "$work/sound44.wav" "$work/lame.mp3"
  ff -f lavfi -i "$(sound 48000 3)" -c:a pcm_s16le "$work/pcm.wav"
  flac --silent -o "$work/flac.flac" "$work/pcm.wav"
  opusenc --quiet --bitrate 96 "$work/pcm.wav" "$work/opusenc.ogg"
) &
(
  ff -f lavfi -i "$(sound 44100 3)" -c:a pcm_s16le "$work/codec44.wav"
  lame --quiet -b 160 "$work/codec44.wav" "$work/lame_cbr.mp3"
  lame --quiet -V 2 "$work/codec44.wav" "$work/lame_vbr.mp3"
  ff -i "$work/codec44.wav" -c:a libmp3lame -b:a 128k "$work/ffmpeg.mp3"
  ff -f lavfi -i "$(sound 48000 3)" -ac 2 -c:a pcm_s16le "$work/codec48.wav"
  ff -i "$work/codec48.wav" -c:a libvorbis -q:a 5 "$work/vorbis.ogg"
  gst filesrc location="$work/codec48.wav" ! wavparse ! audioconvert ! vorbisenc ! oggmux \
    ! filesink location="$work/vorbis_gst.ogg"
) &
av 30 flv.flv $(x264 60 0) -c:a aac -b:a 96k -ar 44100 &
gst_av 30 flv_gst.flv flvmux voaacenc 0 &
# An M4A whose sound starts 0.3 s in.
ff -f lavfi -i "$(sound 48000 3)" -af atrim=start=0.3 -c:a aac -b:a 96k "$work/aac.m4a" &
# A voice take as the recorder writes it: mono, 16-bit, 48 kHz.
ff -f lavfi -i "$(sound 48000 7 10)" -ac 1 -c:a pcm_s16le "$work/voice_take.wav" &

av 30 sound_short.mp4 $(x264 60 2) -af atrim=end=10 -c:a aac -b:a 96k &
av 30 sound_long.mp4 -vf trim=end=10 $(x264 60 2) -c:a aac -b:a 96k &
# Matroska keeps the hole in the sound's times as it is.
av 30 sound_gap.mkv $(x264 60 2) -af "aselect='not(between(t,6,8))'" -c:a aac -b:a 96k &
# ---- Program streams, AVI and MOV -------------------------------------------
mpeg2() {  # <output> <format options...>
  local output=$1
  shift
  av 25 "$output" -c:v mpeg2video -g 12 -bf 2 -q:v 2 -c:a mp2 -b:a 192k "$@"
}
mpeg2 mpeg2.vob -f vob &
mpeg2 mpeg2.ts &
# Interlaced H.264, its fields top first, as a broadcast recording holds it.
av 25 interlaced.ts $(x264 50 2) -flags +ildct+ilme -x264-params tff=1 -c:a mp2 -b:a 192k &
av 25 mpeg4_mp3.avi -c:v mpeg4 -g 50 -bf 2 -q:v 3 -c:a libmp3lame -b:a 160k &
av 25 h264_mp3.avi $(x264 50 2) -c:a libmp3lame -b:a 160k &
av 25 prores.mov -c:v prores_ks -profile:v 0 -c:a pcm_s16le &
av 25 mjpeg.mov -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -c:a aac -b:a 96k &
gst_mux_at() {  # <frame rate> <output> <mux element> <video encoder...> -- <audio encoder...>
  local rate=$1 output=$2 mux=$3
  shift 3
  local video=() audio=()
  while [[ $1 != -- ]]; do video+=("$1"); shift; done
  shift
  audio=("$@")
  master "$rate" "master_$output"
  gst filesrc location="$work/master_$output.y4m" ! y4mdec ! videoconvert ! "${video[@]}" ! queue ! "$mux" name=mux \
    ! filesink location="$work/$output" \
    filesrc location="$work/master_$output.wav" ! wavparse ! audioconvert ! audioresample ! "${audio[@]}" ! queue ! mux.
}
gst_mux() { gst_mux_at 25 "$@"; }  # <output> <mux element> <video encoder...> -- <audio encoder...>
gst_mux mpeg2_gst.mpg mpegpsmux mpeg2enc format=3 min-gop-size=12 max-gop-size=12 quantisation=3 ! mpegvideoparse \
  -- avenc_mp2 bitrate=192000 ! mpegaudioparse &
gst_mux mpeg4_mp3_gst.avi avimux avenc_mpeg4 gop-size=50 max-bframes=2 bitrate=2000000 ! mpeg4videoparse \
  -- lamemp3enc target=bitrate bitrate=160 cbr=true ! mpegaudioparse &
gst_mux h264_mp3_gst.avi avimux x264enc speed-preset=veryfast key-int-max=50 bframes=2 ! h264parse \
  -- lamemp3enc target=bitrate bitrate=160 cbr=true ! mpegaudioparse &
# ---- live recordings and rates ---------------------------------------------
gst_live_webm() {  # <output>
  master 30 "master_$1"
  gst filesrc location="$work/master_$1.y4m" ! y4mdec ! videoconvert \
    ! vp8enc deadline=1 cpu-used=8 target-bitrate=300000 keyframe-max-dist=60 ! queue ! webmmux streamable=true name=mux \
    ! filesink location="$work/$1" \
    filesrc location="$work/master_$1.wav" ! wavparse ! audioconvert ! audioresample ! opusenc ! queue ! mux.
}
gst_live_webm live_gst.webm &
# Written to a pipe, as a recorder streams it: nothing is patched at the end.
ff -f lavfi -i "$(picture 30)" -f lavfi -i "$(sound 48000 0)" -map 0:v -map 1:a -c:v libvpx-vp9 -deadline realtime \
  -cpu-used 8 -b:v 300k -g 60 -c:a libopus -f webm -live 1 -cluster_time_limit 1000 - >"$work/live_ffmpeg.webm" &
av 30 theora.ogv -c:v libtheora -q:v 6 -g 60 -c:a libvorbis -q:a 4 &
gst_mux_at 30 theora_gst.ogv oggmux theoraenc keyframe-force=60 -- vorbisenc &
(
  av 30 copy_source.mkv $(x264 60 2) -c:a aac -b:a 96k
  # Cut by stream copy a little into a group: its first frames start before 0.
  ff -ss 1.37 -i "$work/copy_source.mkv" -c copy "$work/mkv_copy.mp4"
) &
gst_mux_at 30000/1001 h264_2997_gst.mkv matroskamux x264enc speed-preset=veryfast key-int-max=60 bframes=2 ! h264parse \
  -- voaacenc &
gst_mux_at 30 amrnb_gst.3gp 3gppmux x264enc speed-preset=veryfast key-int-max=60 bframes=0 ! h264parse \
  -- audio/x-raw,rate=8000,channels=1 ! amrnbenc &
# ---- recorder codecs and containers -------------------------------------------
av 25 avi_xvid_mp3.avi -c:v mpeg4 -vtag XVID -q:v 4 -g 50 -bf 1 -c:a libmp3lame -b:a 128k &
# 30 s: the MP3's last block ends 24 ms after the last frame (16 s would
# end 32 ms after it).
ff -f lavfi -i "$(picture 25 30)" -f lavfi -i "$(sound 48000 0 30)" -map 0:v -map 1:a -c:v mpeg4 -vtag XVID -q:v 4 \
  -g 50 -bf 1 -c:a libmp3lame -b:a 128k "${tags[@]}" "$work/xvid_mp3_tail.avi" &
# 24 s: long enough for a cut from 12.174 to 20.807.
ff -f lavfi -i "$(picture 30 24)" -f lavfi -i "$(sound 48000 0 24)" -map 0:v -map 1:a -c:v mpeg4 -vtag XVID -q:v 4 \
  -g 60 -bf 2 -c:a libmp3lame -b:a 160k "${tags[@]}" "$work/avi_xvid_bf2_mp3.avi" &
ff -f lavfi -i "$(sound 8000 3)" -ac 1 -c:a libvorbis "$work/vorbis_8k.ogg" &
ff -f lavfi -i "$(sound 11025 3)" -ac 1 -c:a libvorbis "$work/vorbis_11k.ogg" &
av 30 v_8k_mono.mp4 $(x264 60 2) -af aresample=8000 -ac 1 -c:a aac -b:a 24k &
av 25 pcm_h264.mov $(x264 50 2) -c:a pcm_s16le &
av 25 mp2.mp4 $(x264 50 2) -c:a mp2 -b:a 192k &
av 25 mp2_ffmpeg.ts $(x264 50 2) -c:a mp2 -b:a 192k &
(
  # A phone's 3GP: H.264 without B-frames and AMR-NB sound (ffmpeg has no
  # AMR encoder here: GStreamer's, muxed by ffmpeg).
  ff -f lavfi -i "$(sound 8000 0)" -ac 1 -c:a pcm_s16le "$work/amr_source.wav"
  gst filesrc location="$work/amr_source.wav" ! wavparse ! audioconvert ! audioresample ! amrnbenc band-mode=MR122 \
    ! avmux_amr ! filesink location="$work/amrnb.amr"
  ff -f lavfi -i "$(picture 25)" -i "$work/amrnb.amr" -map 0:v -map 1:a $(x264 50 0) -c:a copy "${tags[@]}" \
    "$work/amrnb_ffmpeg.3gp"
) &
# ---- high frame rates ------------------------------------------------------------
high_rate() {  # <frame rate> <output> <options...>
  local rate=$1 output=$2
  shift 2
  ff -f lavfi -i "$(picture "$rate"),scale=352:264:flags=neighbor" -f lavfi -i "$(sound 48000 0)" -map 0:v -map 1:a \
    "$@" "${tags[@]}" "$work/$output"
}
# Matroska times its frames in whole milliseconds.
high_rate 60 h264_60.mkv $(x264 120 2) -c:a aac -b:a 96k &
high_rate 50 h264_50.mp4 $(x264 100 2) -c:a aac -b:a 96k &
gst_mux_at 60000/1001 h264_5994_gst.mp4 mp4mux videoscale method=nearest-neighbour ! video/x-raw,width=352,height=264 \
  ! x264enc speed-preset=veryfast key-int-max=120 bframes=2 ! h264parse -- voaacenc &
# ---- deep colour and lossless sound ---------------------------------------------
av 30 hevc10.mp4 -c:v libx265 -preset ultrafast -tag:v hvc1 -pix_fmt yuv420p10le \
  -x265-params keyint=60:min-keyint=60:scenecut=0:open-gop=0:log-level=error -c:a aac -b:a 96k &
av 30 h264_10.mp4 -c:v libx264 -preset veryfast -pix_fmt yuv420p10le -profile:v high10 -g 60 -keyint_min 60 \
  -sc_threshold 0 -bf 2 -c:a aac -b:a 96k &
ff -f lavfi -i "$(picture 30)" -f lavfi -i "$(sound 44100 0)" -map 0:v -map 1:a $(x264 60 2) -c:a alac "${tags[@]}" \
  "$work/alac.mp4" &

# ---- stalled recordings ----------------------------------------------------------
# Fails unless the packets of `stream` hold `count` holes (one if not given)
# of `seconds` or more between one packet's time and the next's (the gaps
# the file is made for).
has_hole() {  # <file> <stream> <seconds> [<count>]
  "$bin/ffprobe" -v error -select_streams "$2" -show_entries packet=pts_time -of csv=p=0 "$work/$1" | grep . |
    sort -g | awk -v want="$3" -v count="${4:-1}" 'NR > 1 && $1 - last >= want { ++found } { last = $1 }
      END { exit found < count }' ||
    { echo "$1: fewer than ${4:-1} holes of $3 s in stream $2" >&2; return 1; }
}
# The recorder missed 89 ms at 7.36 s and 99 ms at 10.05 s of picture and
# sound alike: what follows keeps its times, each frame and sample at its
# source time.
stall="between(t,7.36,7.449)+between(t,10.05,10.149)"
stalled_webm() {  # <output> <video encoder options...>
  local output=$1
  shift
  ff -f lavfi -i "$(picture 30),select='not($stall)'" -f lavfi -i "$(sound 48000 0),asetnsamples=n=480,aselect='not($stall)'" \
    -map 0:v -map 1:a -fps_mode vfr "$@" -deadline realtime -cpu-used 8 -b:v 300k -g 60 -c:a libopus \
    -f webm -live 1 -cluster_time_limit 1000 - >"$work/$output"
  has_hole "$output" v 0.09 && has_hole "$output" a 0.07
}
stalled_webm stalled_vp8.webm -c:v libvpx &
stalled_webm stalled_vp9.webm -c:v libvpx-vp9 &
(
  # A recorder that stamps its sound unevenly, as a browser does: the
  # packets around the key frames at 2, 4 and 8 s stamped 9 ms early, the
  # ones after them on time again, after a 60-ms hole at 1 s in both tracks.
  # Played from the start, the hole lays the sound and the early packets
  # follow on from it; a cut from one of those key frames reads an early
  # packet first.
  early="between(PTS*TB\,1.9\,2.1)+between(PTS*TB\,3.9\,4.1)+between(PTS*TB\,7.9\,8.1)"
  stall="between(t,1,1.06)"
  ff -f lavfi -i "$(picture 30),select='not($stall)'" -f lavfi -i "$(sound 48000 0),asetnsamples=n=480,aselect='not($stall)'" \
    -map 0:v -map 1:a -fps_mode vfr -c:v libvpx -deadline realtime -cpu-used 8 -b:v 300k -g 600 \
    -force_key_frames 'expr:gte(t,n_forced*2)' -c:a libopus -f webm -live 1 -cluster_time_limit 1000 - \
    >"$work/even_opus.webm"
  ff -i "$work/even_opus.webm" -map 0 -c copy -bsf:a "setts=ts=if($early\,PTS-0.009/TB\,PTS)" \
    -f webm -live 1 -cluster_time_limit 1000 - >"$work/uneven_opus.webm"
  has_hole uneven_opus.webm a 0.07
  "$bin/ffprobe" -v error -select_streams a -show_entries packet=pts_time -of csv=p=0 "$work/uneven_opus.webm" |
    awk 'NR > 1 && $1 - last < 0.015 { ++early } { last = $1 } END { exit early < 3 }' ||
    { echo "uneven_opus.webm: its sound is not stamped early" >&2; exit 1; }
) &
(
  # 45 ms of sound (2160 samples) left out after the first 1024, their
  # times kept: the muxer writes it as a hole after the first packet.
  ff -f lavfi -i "$(picture 30)" -f lavfi -i "$(sound 48000 0),asetnsamples=n=16,aselect='not(between(n,64,198))'" \
    -map 0:v -map 1:a $(x264 60 2) -c:a aac -b:a 96k "${tags[@]}" -movflags frag_keyframe+empty_moov+default_base_moof \
    "$work/frag_sound_gap.mp4"
  has_hole frag_sound_gap.mp4 a 0.06
) &
# ---- two sound tracks ------------------------------------------------------------
# The game's sound and, 5 s on, the microphone's: either one found in the
# other's place fails.
ff -f lavfi -i "$(picture 30)" -f lavfi -i "$(sound 48000 0)" -f lavfi -i "$(sound 48000 5)" -map 0:v -map 1:a -map 2:a \
  $(x264 60 2) -c:a aac -b:a 96k -metadata:s:v:0 language=eng -metadata:s:a:0 language=eng -metadata:s:a:0 title=Game \
  -metadata:s:a:1 language=spa -metadata:s:a:1 title=Mic "$work/two_tracks.mkv" &
# ---- x265 at its defaults ---------------------------------------------------------
(
  av 30 hevc10_open_gop.mp4 -c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error -c:a aac -b:a 96k
  ff -i "$work/hevc10_open_gop.mp4" -map 0 -c copy "$work/hevc10_open_gop.mkv"
  # Made for a key frame with leading pictures inside the table's ranges.
  "$bin/ffprobe" -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 \
    "$work/hevc10_open_gop.mp4" | awk -F, 'key && $1 < key { lead = 1 } $2 ~ /^K/ && $1 > 4 { key = $1 }
      END { exit !lead }' ||
    { echo "hevc10_open_gop.mp4: no key frame with leading pictures after 4 s" >&2; exit 1; }
) &
# ---- lossless sound in packets of its own length -------------------------------
(
  ff -f lavfi -i "$(picture 30)" $(x264 60 2) "$work/flac_picture.mp4"
  ff -f lavfi -i "$(sound 48000 0)" -ac 2 -c:a pcm_s16le "$work/flac_sound.wav"
  flac --silent -o "$work/flac_sound.flac" "$work/flac_sound.wav"
  mkvmerge -q -o "$work/flac.mkv" --language 0:eng --track-name 0:Imagen "$work/flac_picture.mp4" \
    --language 0:spa --track-name 0:Voces "$work/flac_sound.flac"
) &
av 30 alac48.mp4 $(x264 60 2) -c:a alac &
gst_mux_at 30 alac48_gst.mov qtmux x264enc speed-preset=veryfast key-int-max=60 bframes=2 ! h264parse \
  -- avenc_alac &

failed=0
for job in $(jobs -p); do wait "$job" || failed=1; done
# ---- a browser's recording that stalled -----------------------------------------
# Each stall holds back a frame past its 33 ms and a 60-ms sound packet
# past its own length, by 40 ms or more. It is recorded once the other
# sources are made, the test run leaving the machine to it (RUN_SERIAL): a
# busy machine stalls the browser where it will, or blurs a stall into the
# recorder's own buffering. Such a recording is made again.
browser_stalls=(2.7 7.36 10.05)
# Fails where a frame comes 75 ms or more after the one before it, or a
# sound packet's time lies 20 ms or more off the end of the one before it,
# other than just after a planned stall: the machine stalled the browser
# itself, and a recorder that stamps a packet that late stamps the next in
# time again, which no player plays as a hole.
stalls_only_where_planned() {  # <file> <stream> <seconds off>
  "$bin/ffprobe" -v error -select_streams "$2" -show_entries packet=pts_time,duration_time -of csv=p=0 "$work/$1" |
    grep . | sort -g | awk -F, -v off="$3" -v planned="${browser_stalls[*]}" '
      BEGIN { n = split(planned, at, " ") }
      NR > 1 && ($1 - end >= off || end - $1 >= off) {
        near = 0
        for (i = 1; i <= n; ++i) if ($1 >= at[i] - 0.1 && $1 <= at[i] + 0.25) near = 1
        if (!near) { ++stray; printf "%s s ", $1 > "/dev/stderr" }
      }
      { end = $2 == "N/A" ? $1 : $1 + $2 }
      END { exit stray > 0 }' ||
    { echo "$1: stream $2 stalls where no stall was planned" >&2; return 1; }
}
recorded_stalls() {
  local stalls=()
  for at in "${browser_stalls[@]}"; do stalls+=(--stall "$at"); done
  python3 "$(dirname "$0")/browser_recording.py" --seconds 16 --stop 0.06 "${stalls[@]}" \
    "$work/browser_vp8.webm" "$work/browser_vp9.webm" || return 1
  for output in "${browser_sources[@]}"; do
    has_hole "$output" v 0.075 3 && has_hole "$output" a 0.1 3 && stalls_only_where_planned "$output" v 0.075 &&
      stalls_only_where_planned "$output" a 0.02 || return 1
  done
}
recorded=0
for attempt in 1 2 3 4 5; do
  ((!failed)) || break
  recorded_stalls && { recorded=1; break; }
  echo "browser recording $attempt of 5 lacks its stalls or has others" >&2
done
if ((failed || !recorded)); then
  echo "making the conformance sources failed" >&2
  exit 1
fi
for f in "${files[@]}"; do mv -f "$work/$f" "$out/$f"; done
printf '%s' "$want_stamp" >"$stamp"
