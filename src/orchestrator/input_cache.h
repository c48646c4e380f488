#pragma once
// What task preparation learned of the files it looked at (analysis, packet
// listings of the picture, key frames), kept for the next preparation of the
// same file: the page's task_prepare calls while a trim page is open, then
// the task's start. A file is known by its stamp; a file changed or replaced
// since has another stamp and is looked at afresh.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/file_stamp.h"
#include "media/media_info.h"
#include "tasks/smart_plan.h"

namespace brova::orchestrator {

// Which file, in which state (files/file_stamp.h).
using InputStamp = files::FileStamp;

// The packets of a picture stream a smart cut is planned from: only those
// around its ranges, or the whole stream's.
struct PlanPackets {
  std::vector<tasks::PacketInfo> packets;
  bool whole = true;
};

// Key-frame times as a listing gives them, from the file's start.
using KeyframeEntries = std::vector<double>;

class InputCache {
 public:
  std::optional<media::MediaInfo> analysis(const InputStamp& file) const;
  void keep_analysis(const InputStamp& file, media::MediaInfo analysis);

  // A listing of stream `stream_index`'s packets: over `intervals`
  // (ffprobe's "-read_intervals" text), or, with none, the whole stream's.
  std::shared_ptr<const PlanPackets> packets(const InputStamp& file, std::uint32_t stream_index,
                                             const std::string& intervals) const;
  void keep_packets(const InputStamp& file, std::uint32_t stream_index, std::string intervals, PlanPackets packets);

  // The key frames of the whole picture stream.
  std::optional<KeyframeEntries> keyframes(const InputStamp& file) const;
  void keep_keyframes(const InputStamp& file, KeyframeEntries entries);

  // Where a range decoded from a seek to `seek` reads its sound
  // (tasks::sound_read_start); the outer none where it was not found yet.
  std::optional<std::optional<double>> sound_read_start(const InputStamp& file, double seek) const;
  void keep_sound_read_start(const InputStamp& file, double seek, std::optional<double> from);

  // The longest sound packet a listing of the file found.
  std::optional<double> sound_packet(const InputStamp& file) const;
  void keep_sound_packet(const InputStamp& file, double length);

 private:
  struct Listing {
    std::uint32_t stream_index = 0;
    std::string intervals;
    std::shared_ptr<const PlanPackets> packets;
  };
  struct Entry {
    InputStamp file;
    std::optional<media::MediaInfo> analysis;
    std::optional<KeyframeEntries> keyframes;
    std::deque<Listing> listings;  // the latest first
    std::deque<std::pair<double, std::optional<double>>> sound_reads;  // by seek, the latest first
    std::optional<double> sound_packet;
  };
  const Entry* find_locked(const InputStamp& file) const;
  // The file's entry, made the latest (and made when there is none).
  Entry& touch_locked(const InputStamp& file);

  // A page lists a few files, and a file a few ranges, before one is cut.
  static constexpr std::size_t kFilesKept = 4;
  static constexpr std::size_t kListingsKept = 8;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // the latest first
};

}  // namespace brova::orchestrator
