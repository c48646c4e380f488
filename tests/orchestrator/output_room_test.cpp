// A drive too small for a result whose size is known beforehand is named
// before the task starts; a result whose size only the work can tell is
// never refused on a guess.
#include <gtest/gtest.h>

#include <memory>

#include "files/drive_room.h"
#include "orchestrator/output_room.h"
#include "tasks/smart_plan.h"

namespace brova::orchestrator {
namespace {

constexpr std::uint64_t MB = 1'000'000;

// A 100-s file of 100 MB, with a picture and sound unless told otherwise.
media::MediaInfo hundred_seconds(bool picture = true) {
  media::MediaInfo info;
  info.container = "mov,mp4,m4a,3gp,3g2,mj2";
  info.duration_s = 100;
  info.size_bytes = 100 * MB;
  if (picture) {
    media::StreamInfo video;
    video.kind = media::StreamKind::video;
    video.codec = "h264";
    video.video.emplace();
    video.video->width = 1920;
    video.video->height = 1080;
    video.video->fps = 30;
    info.streams.push_back(video);
  }
  media::StreamInfo sound;
  sound.index = picture ? 1 : 0;
  sound.kind = media::StreamKind::audio;
  sound.codec = "aac";
  sound.audio.emplace();
  sound.audio->channels = 2;
  sound.audio->sample_rate = 48000;
  info.streams.push_back(sound);
  return info;
}

PreparedTask prepared(tasks::TaskRequest request, bool smart = false, bool picture = true) {
  PreparedTask task;
  task.request = std::move(request);
  task.output = "/media/stick/out.mp4";
  task.analyses = {hundred_seconds(picture)};
  if (smart) task.smart_plan = std::make_shared<tasks::SmartCutPlan>();
  if (smart) task.segment_plans = std::vector<SmartPlan>{task.smart_plan};
  return task;
}

std::string outcome(const PreparedTask& task, std::uint64_t free_bytes) {
  auto checked = check_output_room(task, free_bytes);
  return checked ? "ok" : tasks::task_error_key(checked.error());
}

TEST(OutputRoom, KnownSizesAreCheckedBeforeTheStart) {
  const std::string in = "/v/in.mp4";
  struct Case {
    const char* name;
    PreparedTask task;
    std::uint64_t free_bytes;
    const char* expected;
  };
  const Case cases[] = {
      // 64 s of a 100-MB, 100-s file cut at key frames: about 64 MB.
      {"copy trim on 45 MB", prepared(tasks::TrimRequest{in, 10, 74, false}, true), 45 * MB, "queue.error.no_room"},
      {"copy trim on 70 MB", prepared(tasks::TrimRequest{in, 10, 74, false}, true), 70 * MB, "ok"},
      {"copy trim within the estimate's spread", prepared(tasks::TrimRequest{in, 10, 74, false}, true), 60 * MB,
       "ok"},
      {"copy trim on a full drive", prepared(tasks::TrimRequest{in, 10, 74, false}, true), 300'000,
       "queue.error.disk_full"},
      // One threshold for a full drive, the queue's as well as this one.
      {"copy trim just below a full drive's room", prepared(tasks::TrimRequest{in, 10, 74, false}, true),
       files::kFullDriveBytes - 1, "queue.error.disk_full"},
      {"copy trim on a full drive's room", prepared(tasks::TrimRequest{in, 10, 74, false}, true),
       files::kFullDriveBytes, "queue.error.no_room"},
      {"sound-only trim is a copy", prepared(tasks::TrimRequest{in, 0, 80, false}, false, false), 45 * MB,
       "queue.error.no_room"},
      {"kept pieces cut at key frames",
       prepared(tasks::TrimSegmentsRequest{in, {{0, 30}, {40, 80}}, false, false, std::nullopt}, true), 45 * MB,
       "queue.error.no_room"},
      {"compress to 20 MB on 10 MB", prepared(tasks::CompressRequest{in, 20 * MB, std::nullopt}), 10 * MB,
       "queue.error.no_room"},
      {"compress to 20 MB on 25 MB", prepared(tasks::CompressRequest{in, 20 * MB, std::nullopt}), 25 * MB, "ok"},
      {"compress with cuts to 50 MB on 30 MB",
       prepared(tasks::CompressCutRequest{in, 50 * MB, std::nullopt, false, std::nullopt}), 30 * MB,
       "queue.error.no_room"},
      {"remux to MP4 on 45 MB", prepared(tasks::ConvertRequest{in, false}), 45 * MB, "queue.error.no_room"},
      {"rotation by metadata on 45 MB", prepared(tasks::RotateRequest{in, tasks::Turn::half, false}), 45 * MB,
       "queue.error.no_room"},
      // Encodes at the source's quality: only the work can tell the size.
      {"exact trim", prepared(tasks::TrimRequest{in, 10, 74, true}), 1 * MB, "ok"},
      {"re-encoded conversion", prepared(tasks::ConvertRequest{in, true}), 1 * MB, "ok"},
      {"re-encoded rotation", prepared(tasks::RotateRequest{in, tasks::Turn::half, true}), 1 * MB, "ok"},
      {"extracted sound", prepared(tasks::ExtractRequest{in, tasks::ExtractFormat::mp3, std::nullopt}), 1 * MB, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.task, c.free_bytes), c.expected) << c.name;
}

// A copy of the kept time takes what the streams take over it, not that
// share of the file's bytes: a 20-s film followed by a hole of 40 GB.
TEST(OutputRoom, ACopyIsForeseenFromTheMediaNotTheFileBytes) {
  auto task = prepared(tasks::TrimRequest{"/v/in.mp4", 0, 7.5, false}, true);
  media::MediaInfo& info = task.analyses[0];
  info.duration_s = 20;
  info.size_bytes = 40'000 * MB;
  info.streams[0].bit_rate = 7'872'000;
  info.streams[1].bit_rate = 128'000;
  EXPECT_EQ(foreseen_output_bytes(task), 7'500'000u);  // 8 Mb/s for 7.5 s
  EXPECT_EQ(outcome(task, 8 * MB), "ok");
  EXPECT_EQ(outcome(task, 5 * MB), "queue.error.no_room");
  // A stream that tells no rate leaves the file's share.
  info.streams[1].bit_rate.reset();
  EXPECT_EQ(foreseen_output_bytes(task), 15'000 * MB);
}

TEST(OutputRoom, ALackOfRoomTellsWhatIsNeededAndWhatIsFree) {
  auto checked = check_output_room(prepared(tasks::TrimRequest{"/v/in.mp4", 10, 74, false}, true), 45 * MB);
  ASSERT_FALSE(checked);
  ASSERT_TRUE(checked.error().room.has_value());
  EXPECT_EQ(checked.error().room->needed_bytes, 64 * MB);
  EXPECT_EQ(checked.error().room->free_bytes, 45 * MB);
}

}  // namespace
}  // namespace brova::orchestrator
