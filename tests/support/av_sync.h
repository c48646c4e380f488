#pragma once
// Measures sound against picture and against a source, by content, on the
// "sync_*" fixture media (tests/media/generate.sh): every whole second a
// white frame and a 30-ms sweep start together over quiet noise. A file is
// decoded once with the real ffmpeg into the times of its frames and white
// frames and its first sound stream as mono samples; the beep is found by a
// matched filter and a stretch of sound in the source by cross-correlation,
// each to a sample of kSyncRate (62.5 µs).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/runner.h"

namespace brova::testing {

inline constexpr int kSyncRate = 16000;

struct AvTimeline {
  std::vector<double> frames;   // every picture frame's time, ascending
  std::vector<double> flashes;  // the white frames' times
  std::vector<float> sound;     // the first sound stream, sample 0 at 0 s
  std::vector<std::vector<float>> more_sounds;  // each later sound stream, laid as `sound`
  // Per frame, the source time in ms its barcode shows (the conformance
  // sources draw one; tests/conformance/make_sources.sh).
  std::vector<int> stamps;
  // Where the picture ends, where its last frame does not last as long as
  // the one before it; nothing: a frame's length after the last frame.
  std::optional<double> picture_end;
  // Times count from the file's start as ffmpeg plays the file (its own
  // shift by the file's start time; an AVI's picture with B-frames late by
  // its reorder delay); the sound follows its timestamps.
};

// How far a sound packet's time may sit off the end of the samples before
// it and still be read on from there; past it, the packet is laid at its
// time (silence in a hole, an overlap dropped). Files made by ffmpeg time
// their packets to a few samples.
inline constexpr double kSoundPlacedExactly = 0.003;
// A browser's recorder stamps each packet with when it was captured, up to
// 15 ms either side of where its samples run on: a player plays on through
// that, and lays only the holes of a stall at their times.
inline constexpr double kSoundPlacedAsRecorded = 0.02;

// Decodes `file` in one ffmpeg run (scratch files are written into
// `scratch`). Empty lists for what the file lacks; nothing when ffmpeg fails.
// `turn_back` is a filter put before the picture is read (a turned result
// read the right way up, e.g. "transpose=1").
std::optional<AvTimeline> read_av_timeline(const ffmpeg::FfmpegRunner& runner, const std::filesystem::path& file,
                                           const std::filesystem::path& scratch, const std::string& turn_back = "",
                                           double sound_placing = kSoundPlacedExactly);

// The start of the beep nearest `near` seconds (within `reach`), or nothing
// when no stretch there matches it clearly.
std::optional<double> find_beep(const std::vector<float>& sound, double near, double reach = 0.3);

// How late the sound of an output at `out_time` runs against the source's at
// `source_time` (seconds; negative: early): where a 0.1-s stretch of the
// output correlates best with the source within `reach`, both below 4 kHz,
// where a lossy codec keeps the waveform. Nothing when no lag matches
// clearly (silence, or sound that is not the source's).
std::optional<double> sound_lag(const std::vector<float>& output, double out_time, const std::vector<float>& source,
                                double source_time, double reach = 0.3);

// For each white frame of `timeline`, its beep's start minus the frame's
// time; nothing for a white frame whose beep cannot be found.
std::vector<std::optional<double>> beep_offsets(const AvTimeline& timeline);

}  // namespace brova::testing
