#pragma once
// Judges a task's result against its sources by content: the frames it must
// hold (each frame's barcode names its source time), its sound against the
// source's sound at the start, at every seam, along it and at the end, and
// its length against the length asked.
#include <optional>
#include <string>
#include <vector>

#include "support/av_sync.h"

namespace brova::testing {

// A stretch [from, to) of a source's time line (seconds, as a player shows
// it) that the result must hold, in the result's order.
struct SourceSpan {
  const AvTimeline* source = nullptr;
  double from = 0;
  double to = 1e9;
};

// Sound that must be in the result: the source's sound from `from` to `to`,
// placed where the result's picture of the same piece starts or, with
// `at`, at that many seconds after the result's first frame.
struct SoundSpan {
  SourceSpan span;
  std::optional<double> at;
};

struct Expected {
  std::vector<SourceSpan> pictures;  // none: the result has no picture
  std::vector<SoundSpan> sounds;     // none: the result has no sound
  double length = 0;                 // asked, seconds
  double sound_tolerance = 0.005;    // how far the sound may be off
  // Copied sound may start with one codec frame that decodes without its
  // predecessor, and end one packet short: each piece's first comparison
  // starts after it, and its last ends that much before the piece's end.
  double start_margin = 0;
  // How much longer than asked a result may decode: ffmpeg decodes the
  // encoder's padding of an AAC result's last frame, which the file's own
  // length (its edit list) leaves out: up to 128 ms at 8 kHz.
  double end_padding = 0;
  // How far past the end, or short of it, a copied sound may stop: on the
  // packet boundary nearest the end (with a picture, where its last frame
  // ends), further than a picture's frame where the sound's packets are
  // long (half of 8-kHz AAC's 128 ms).
  double end_packet = 0;
  // How long after the first piece's start the result's sound may begin
  // where the source's has begun (a copy starts with its first whole packet
  // after the cut); nothing: not checked.
  std::optional<double> late_start = std::nullopt;
  // How much shorter than asked the sound may end where it is cut to the
  // sample; nothing: by up to the picture's last frame (or a copied packet).
  std::optional<double> sound_short_end = std::nullopt;
  // Whether that sound is due from the cut itself, before a first frame past
  // it too: a result whose time line begins after the cut lacks it.
  bool sound_from_cut = false;
  // How long the sound must run from the first piece's start, where it is not the
  // length asked: a source's sound that ends before its picture, or
  // outlasts it in a result that keeps all of it.
  std::optional<double> sound_length = std::nullopt;
  // How much sooner than that the sound may end: a new sound a little
  // shorter than the file it is laid under ends where it ends.
  double sound_ends_early = 0;
  // Whether each frame must be shown at its source time: from its piece's
  // first frame to within half a frame, and each piece after the pieces
  // before it laid end to end from the result's first frame, to within a
  // frame. A result keeps its source's pacing, not only its frames' order.
  bool frame_times = false;
  // The frame rate a result was lowered to (a compression to a size): in
  // place of every frame, each piece shows frames at that rate, each the
  // source frame nearest its time against the sound (within half a source
  // frame), in order.
  std::optional<double> reduced_rate = std::nullopt;
};

struct Verdict {
  bool frames_ok = true;
  bool sound_ok = true;
  bool length_ok = true;
  double worst_lag = 0;        // seconds, the largest offset measured
  double worst_frame_offset = 0;  // seconds, the frame shown furthest off its time (frame_times)
  double worst_piece_offset = 0;  // seconds, the piece placed furthest off the pieces before it (frame_times)
  double worst_picture_lead = 0;  // seconds, the frame furthest ahead of its sound (+) or behind it (reduced_rate)
  std::string worst_where;     // "start", "seam 2", "end", "along 1"
  std::vector<std::string> faults;
  std::string figures;         // one line: frames, sound, length
  bool ok() const { return frames_ok && sound_ok && length_ok; }
};

Verdict judge(const AvTimeline& result, const Expected& expected);

// The span of a source from its first frame (or first sample) to its end.
SourceSpan whole(const AvTimeline& source);
// Where the picture (or the sound, without picture) starts and ends.
double first_time(const AvTimeline& timeline);
double end_time(const AvTimeline& timeline);
// Whether a result that keeps a source's whole sound runs for the sound's own
// length rather than the picture's: a sound that ends a second or more before
// its picture, or runs on after it, by seconds or by a codec's few ms, or
// ends more than a frame before the picture's end (an AVI's MP3 under an
// H.264 picture that ffmpeg shows two frames late).
bool sound_has_own_length(const AvTimeline& source);

// The sizes of a file's first sound stream's packets, in order.
std::vector<int> sound_packet_sizes(const ffmpeg::FfmpegRunner& runner, const std::filesystem::path& file);
// Whether a result's sound holds a source's packets as they were (copied,
// not encoded anew), from both files' packet sizes.
bool sound_copied(const std::vector<int>& source, const std::vector<int>& result);

}  // namespace brova::testing
