#pragma once
// Sound capture as the recorder and the voice recorder use it: a source is
// opened in one fixed format (32-bit float, 48 kHz, interleaved, the asked
// channel count), started, polled for packets and stopped. The desktop's
// sound server stands behind it; tests open sources of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"

namespace brova::platform {

inline constexpr uint32_t kCaptureSampleRate = 48000;

// The whole system's sound except this program's own.
struct SystemSound {
  bool operator==(const SystemSound&) const = default;
};
// The sound of one process and its children.
struct ProcessSound {
  uint32_t pid = 0;
  bool operator==(const ProcessSound&) const = default;
};
// A capture device by id; none means the default one.
struct MicrophoneSound {
  std::optional<std::string> id;
  bool operator==(const MicrophoneSound&) const = default;
};
using AudioSource = std::variant<SystemSound, ProcessSound, MicrophoneSound>;

// "System", "Process(4312)", "Microphone(None)", "Microphone(Some(\"id\"))".
std::string audio_source_text(const AudioSource& source);

struct CapturePacket {
  std::vector<float> samples;      // frames × channels, interleaved; zeros when silent
  uint64_t frames = 0;
  bool silent = false;             // the server marked the packet as silence
  std::optional<uint64_t> time_100ns;  // capture time on capture_clock_100ns, when usable
};

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual Status<> start() = 0;
  // Frames of the next waiting packet; 0 when none is waiting.
  virtual Result<uint64_t> next_packet_frames() = 0;
  virtual Result<CapturePacket> read_packet() = 0;
  virtual void stop() = 0;
};

using CaptureLog = std::function<void(const std::string&)>;
using CaptureOpener = std::function<Result<std::unique_ptr<CaptureDevice>>(
    const AudioSource& source, uint16_t channels, const CaptureLog& log)>;

// The clock capture times are given on, in 100 ns units: the wall clock,
// which the screen grab also stamps its frames with, so that picture and
// sound of a capture share one time line.
uint64_t capture_clock_100ns();

// One capture device as the settings page lists it.
struct Microphone {
  std::string id;    // the sound server's name for it
  std::string name;  // what the user reads
  bool operator==(const Microphone&) const = default;
};

// The sound server's capture devices (monitors of outputs left out), in its
// order; empty when there is no server. Blocks while it asks.
std::vector<Microphone> list_microphones();
// The id of the default capture device; none when there is no server.
std::optional<std::string> default_microphone_id();

// Opens `source` on the desktop's sound server. A chosen microphone that
// cannot be opened falls back to the default one, telling `log` so.
Result<std::unique_ptr<CaptureDevice>> open_capture_device(const AudioSource& source, uint16_t channels,
                                                           const CaptureLog& log);

}  // namespace brova::platform
