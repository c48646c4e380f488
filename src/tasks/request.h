#pragma once
// One export as the page describes it: the kind of work, the file or files it
// works on and the choices made on the kind's page. Read from the page's JSON
// by read_task_request; after that every stage reads it as a plain value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace brova::tasks {

// A kept piece of the input, in seconds.
struct Segment {
  double start = 0;
  double end = 0;
  bool operator==(const Segment&) const = default;
};

// A time span of the input, in seconds.
struct Range {
  double start = 0;
  double end = 0;
  bool operator==(const Range&) const = default;
};

// One sound mixed in by add_music.
struct MixTrack {
  std::string path;
  double volume = 0;
  double start = 0;  // on the result's time line
  double from = 0;   // in the sound file
  std::optional<double> to;  // none: the end of the sound file
  bool operator==(const MixTrack&) const = default;
};

// A piece of the file's own sound played at another time.
struct MovedAudio {
  double start = 0;
  double end = 0;
  double at = 0;
  bool operator==(const MovedAudio&) const = default;
};

// Changes to the file's own sound; the defaults change nothing.
struct AudioEdit {
  bool mute_original = false;
  std::vector<MovedAudio> moved;
  double gain = 1.0;
  bool operator==(const AudioEdit&) const = default;
};

enum class ExtractFormat { m4a, mp3, wav };
enum class Turn { left90, right90, half };

// A stretch (start, end) of add_music's original_cuts.
using TimePair = std::pair<double, double>;

// `fit_bytes`: the size the page promised the result fits; one that comes
// out larger is made again by compression to that size.
struct TrimRequest {
  std::string input;
  double start = 0;
  double end = 0;
  bool exact = false;
  std::optional<std::uint64_t> fit_bytes = std::nullopt;
  bool operator==(const TrimRequest&) const = default;
};

struct TrimSegmentsRequest {
  std::string input;
  std::vector<Segment> keep;
  bool exact = false;
  bool mute = false;
  std::optional<AudioEdit> audio;
  std::optional<std::uint64_t> fit_bytes = std::nullopt;
  bool operator==(const TrimSegmentsRequest&) const = default;
};

struct CompressCutRequest {
  std::string input;
  std::uint64_t target_bytes = 0;
  std::optional<std::vector<Segment>> keep;  // none: the whole file
  bool mute = false;
  std::optional<AudioEdit> audio;
  bool operator==(const CompressCutRequest&) const = default;
};

struct CompressRequest {
  std::string input;
  std::uint64_t target_bytes = 0;
  std::optional<Range> range;  // none: the whole file
  bool operator==(const CompressRequest&) const = default;
};

struct ConvertRequest {
  std::string input;
  bool max_compat = false;
  bool operator==(const ConvertRequest&) const = default;
};

struct ExtractRequest {
  std::string input;
  ExtractFormat format = ExtractFormat::m4a;
  std::optional<std::uint32_t> track;  // a stream index; none: the preferred sound stream
  bool operator==(const ExtractRequest&) const = default;
};

struct MuteRequest {
  std::string input;
  bool operator==(const MuteRequest&) const = default;
};

struct ReplaceAudioRequest {
  std::string input;
  std::string audio;
  std::optional<std::uint32_t> track;  // a stream index of the audio file
  bool operator==(const ReplaceAudioRequest&) const = default;
};

struct AddMusicRequest {
  std::string input;
  std::vector<MixTrack> tracks;
  double original_volume = 1.0;
  std::vector<TimePair> original_cuts;
  bool operator==(const AddMusicRequest&) const = default;
};

struct JoinRequest {
  std::vector<std::string> inputs;
  bool operator==(const JoinRequest&) const = default;
};

struct RotateRequest {
  std::string input;
  Turn turn = Turn::left90;
  bool recode = false;
  bool operator==(const RotateRequest&) const = default;
};

// The kinds, in the order of TaskRequest's alternatives.
enum class TaskKind {
  trim,
  trim_segments,
  compress_cut,
  compress,
  convert,
  extract,
  mute,
  replace_audio,
  add_music,
  join,
  rotate,
};

using TaskRequest = std::variant<TrimRequest, TrimSegmentsRequest, CompressCutRequest, CompressRequest,
                                 ConvertRequest, ExtractRequest, MuteRequest, ReplaceAudioRequest,
                                 AddMusicRequest, JoinRequest, RotateRequest>;

inline TaskKind task_kind(const TaskRequest& request) { return static_cast<TaskKind>(request.index()); }
// "trim", "trim_segments", … as the page and the task records name the kinds.
std::string_view task_kind_name(TaskKind kind);
inline std::string_view task_kind_name(const TaskRequest& request) { return task_kind_name(task_kind(request)); }

std::string_view extract_format_name(ExtractFormat format);
std::string_view turn_name(Turn turn);

// Reads a request from the page's value: an object tagged by "kind" or an
// array whose first element is the kind. Checks shape and types only; the
// error is the JSON reader's message ("missing field `exact`").
Result<TaskRequest> read_task_request(const json::Value& value);

}  // namespace brova::tasks
