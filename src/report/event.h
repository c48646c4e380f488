#pragma once
// The records of the usage journal: one Event per happening, anonymous by
// construction. Writers put no path, file, folder, user, game or program
// name into any field; inputs and outputs are described only by the texts
// of the class tables (report/classes.h).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "report/box.h"

namespace brova::report {

// The anonymised facts of one input file. Default-constructed it is the
// empty summary (a task without analysis).
struct InputSummary {
  std::string container;              // up to the first ','
  std::optional<std::string> codec;   // of the main video stream
  std::optional<std::string> resolution;
  std::optional<std::string> fps;
  bool ten_bit = false;
  bool hdr = false;
  bool rotated = false;
  std::uint64_t audio_tracks = 0;
  std::string size;
  std::optional<std::string> duration;
  bool operator==(const InputSummary&) const = default;
};

// One finished task, filled from its task record when its work has ended.
struct TaskEvent {
  std::uint64_t at = 0;  // when the runner started the task
  std::string kind;
  std::string via;     // "smart", "exact", "recode", "copy" or "?"
  std::string result;  // "cancelled", an error key, or "done"
  double seconds = 0;  // rounded to tenths
  InputSummary input;
  std::optional<std::string> output;  // size class of the output
  std::optional<std::string> encoder;
  bool stalled = false;
  bool operator==(const TaskEvent&) const = default;
};

struct StartEvent {
  std::uint64_t at = 0;
  std::string version;
  bool unclean = false;  // the previous run did not end cleanly
  bool operator==(const StartEvent&) const = default;
};

struct PreviewEvent {
  std::uint64_t at = 0;
  double seconds = 0;  // rounded to tenths
  bool ok = false;
  bool operator==(const PreviewEvent&) const = default;
};

struct ClipEvent {
  std::uint64_t at = 0;
  double seconds = 0;  // rounded to hundredths
  std::string encoder;
  bool mic = false;
  bool mic_silent = false;
  std::optional<std::string> error;  // absent when saved
  bool operator==(const ClipEvent&) const = default;
};

struct TrashEvent {
  std::uint64_t at = 0;
  std::uint32_t files = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> reason;  // key of the first failure
  bool operator==(const TrashEvent&) const = default;
};

struct PanicEvent {
  std::uint64_t at = 0;
  std::string message;   // redacted
  std::string location;  // shortened
  bool operator==(const PanicEvent&) const = default;
};

// Tagged by "e" in the journal: start, task, preview, clip, trash, panic.
using Event = std::variant<StartEvent, Box<TaskEvent>, PreviewEvent, ClipEvent, TrashEvent, PanicEvent>;

// Whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t journal_now();

// Half away from zero, as the duration fields are stored.
double round_tenths(double seconds);
double round_hundredths(double seconds);

}  // namespace brova::report
