#include "orchestrator/output_room.h"

#include <algorithm>
#include <cmath>

#include "files/drive_kind.h"
#include "files/drive_room.h"
#include "files/private_work.h"
#include "media/media_info.h"
#include "orchestrator/output_naming.h"

namespace brova::orchestrator {
namespace {

// Sizes told beforehand are estimates: a copy of part of a file follows its
// average rate, a compression aims just under its size. Only a result
// plainly larger than the free space is refused.
constexpr double kSureShare = 0.9;

// The bits a second of the file's picture and sound take, as their streams
// tell; none where one of them does not.
std::optional<std::uint64_t> media_rate(const media::MediaInfo& info) {
  std::uint64_t total = 0;
  bool any = false;
  for (const auto& stream : info.streams) {
    const bool media = stream.kind == media::StreamKind::audio ||
                       (stream.kind == media::StreamKind::video && !stream.is_cover);
    if (!media) continue;
    if (!stream.bit_rate) return std::nullopt;
    total += *stream.bit_rate;
    any = true;
  }
  return any ? std::optional(total) : std::nullopt;
}

// A copy of `seconds` of the file: what its streams take over that time,
// else that share of the file's bytes. The file's bytes may be far more
// than its media (a file padded or followed by a hole).
std::optional<std::uint64_t> share_of(const media::MediaInfo& info, double seconds) {
  if (!info.duration_s || !(*info.duration_s > 0) || !(seconds > 0)) return std::nullopt;
  const double kept = std::min(seconds, *info.duration_s);
  if (const auto rate = media_rate(info)) {
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(*rate) / 8.0 * kept));
  }
  return static_cast<std::uint64_t>(std::llround(kept / *info.duration_s * static_cast<double>(info.size_bytes)));
}

double kept_seconds(const std::vector<tasks::Segment>& keep) {
  double total = 0;
  for (const auto& piece : keep) total += piece.end - piece.start;
  return total;
}

}  // namespace

std::optional<std::uint64_t> foreseen_output_bytes(const PreparedTask& prepared) {
  if (prepared.analyses.empty()) return std::nullopt;
  const media::MediaInfo& info = prepared.analyses[0];
  const bool picture = media::picture_stream(info) != nullptr;
  if (const auto* trim = std::get_if<tasks::TrimRequest>(&prepared.request)) {
    // Cut at key frames, or a file without a picture: a copy.
    if (prepared.smart_plan || !picture) return share_of(info, trim->end - trim->start);
    return std::nullopt;
  }
  if (const auto* segments = std::get_if<tasks::TrimSegmentsRequest>(&prepared.request)) {
    if (prepared.segment_plans) return share_of(info, kept_seconds(segments->keep));
    return std::nullopt;
  }
  if (const auto* compress = std::get_if<tasks::CompressRequest>(&prepared.request)) return compress->target_bytes;
  if (const auto* compress = std::get_if<tasks::CompressCutRequest>(&prepared.request)) return compress->target_bytes;
  const auto kind = tasks::task_kind(prepared.request);
  if (kind != tasks::TaskKind::convert && kind != tasks::TaskKind::rotate && kind != tasks::TaskKind::join) {
    return std::nullopt;
  }
  // Converted, turned or joined by copying the streams: the inputs' size.
  auto recodes = recodes_video(prepared.request, prepared.analyses);
  if (!recodes || *recodes) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& input : prepared.analyses) total += input.size_bytes;
  return total;
}

Status<tasks::CommandError> check_output_room(const PreparedTask& prepared, std::uint64_t free_bytes) {
  const auto needed = foreseen_output_bytes(prepared);
  if (!needed || static_cast<double>(free_bytes) >= static_cast<double>(*needed) * kSureShare) return ok_unit();
  if (files::DriveRoom{free_bytes}.full()) return Err{tasks::CommandError(tasks::CommandErrorKind::disk_full)};
  tasks::CommandError error(tasks::CommandErrorKind::no_room);
  error.room = tasks::RoomShortage{*needed, free_bytes};
  return Err{std::move(error)};
}

namespace {

// A drive that tells no size (some FUSE file systems) is not judged.
Status<tasks::CommandError> check_room_of(const PreparedTask& prepared, const Result<files::DriveRoom, int>& room) {
  if (!room || !room->free_bytes) return ok_unit();
  return check_output_room(prepared, *room->free_bytes);
}

}  // namespace

Status<tasks::CommandError> check_output_room(const PreparedTask& prepared) {
  return check_room_of(prepared, files::drive_room(prepared.output.parent_path()));
}

Status<tasks::CommandError> check_work_room(const PreparedTask& prepared, int work_folder_fd) {
  auto room = check_room_of(prepared, files::drive_room(work_folder_fd));
  if (room) return room;
  // The place that lacks the room is the work folder, not the drive chosen.
  tasks::CommandError error = std::move(room.error());
  error.kind = error.kind == tasks::CommandErrorKind::disk_full ? tasks::CommandErrorKind::work_disk_full
                                                                : tasks::CommandErrorKind::work_no_room;
  return Err{std::move(error)};
}

Status<tasks::CommandError> check_foreseen_work_room(const PreparedTask& prepared) {
  if (!foreseen_output_bytes(prepared) ||
      files::drive_kind(prepared.output.parent_path()) != files::DriveKind::fat_family) {
    return ok_unit();
  }
  const auto work = files::open_private_work_folder();
  if (!work) return ok_unit();  // refused when the task starts, with its own text
  return check_work_room(prepared, (*work)->fd());
}

}  // namespace brova::orchestrator
