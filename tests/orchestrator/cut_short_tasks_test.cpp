// Every task kind on an MP4 whose download stopped part way (its index at the
// front lists the whole length, its data stops in the middle): each works on
// the part that is there, judged by content with the real ffmpeg: the result
// runs as long as the part that plays, within a frame, with each beep on its
// white frame. A task prepared is a task that runs: nothing is promised that
// the run then calls damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content_harness.h"
#include "ffmpeg/runner.h"
#include "media/analyze.h"
#include "support/av_sync.h"
#include "support/fixture_media.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;
using testing::AvTimeline;

struct Kind {
  const char* name;
  const char* extension;
  // The stretch of the source the result shows; a negative end: to the end.
  double start = 0;
  double end = -1;
  bool picture = true;
  bool sound = true;
  int copies = 1;  // a join of the file with itself
};

struct Playable {
  double picture_end = 0;
  double sound_end = 0;
  double frame = 0;
};

class CutShortTasks : public ::testing::Test, protected testing::ContentHarness {
 protected:
  // The sound-in-step source, its index moved to the front, then cut in the
  // middle of its data as a download that stopped.
  fs::path cut_short_source() {
    const fs::path whole = h.t.home / "entero.mp4";
    auto made = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffmpeg",
                                     {"-v", "error", "-i", testing::media_path("sync_bframes.mp4"), "-c", "copy",
                                      "-movflags", "+faststart", whole.string()}});
    EXPECT_TRUE(made && made->exit_code == 0);
    const fs::path cut = h.t.home / "descarga a medias.mp4";
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 11 / 20));
    return cut;
  }

  static Playable playable(const AvTimeline& source) {
    const double frame = source.frames[1] - source.frames[0];
    return {source.frames.back() + frame, static_cast<double>(source.sound.size()) / testing::kSyncRate, frame};
  }

  tasks::TaskRequest request_of(const Kind& kind, const std::string& input, const std::string& music,
                                double end) const {
    const std::string name = kind.name;
    const std::vector<tasks::Segment> pieces{{0.5, 2.5}, {4.0, end}};
    if (name == "quick trim to the end") return tasks::TrimRequest{input, kind.start, end, false};
    if (name == "exact trim to the end") return tasks::TrimRequest{input, kind.start, end, true};
    if (name == "kept pieces") return tasks::TrimSegmentsRequest{input, pieces, false, false, std::nullopt};
    if (name == "compress") return tasks::CompressRequest{input, 150'000, std::nullopt};
    if (name == "compress pieces") return tasks::CompressCutRequest{input, 150'000, pieces, false, std::nullopt};
    if (name == "convert") return tasks::ConvertRequest{input, false};
    if (name == "convert widely") return tasks::ConvertRequest{input, true};
    if (name == "extract m4a") return tasks::ExtractRequest{input, tasks::ExtractFormat::m4a, std::nullopt};
    if (name == "extract mp3") return tasks::ExtractRequest{input, tasks::ExtractFormat::mp3, std::nullopt};
    if (name == "extract wav") return tasks::ExtractRequest{input, tasks::ExtractFormat::wav, std::nullopt};
    if (name == "mute") return tasks::MuteRequest{input};
    if (name == "replace sound") return tasks::ReplaceAudioRequest{input, music, std::nullopt};
    if (name == "add music") {
      return tasks::AddMusicRequest{input, {tasks::MixTrack{music, 0.5, 0, 0, std::nullopt}}, 1.0, {}};
    }
    if (name == "join") return tasks::JoinRequest{{input, input}};
    if (name == "turn by metadata") return tasks::RotateRequest{input, tasks::Turn::half, false};
    return tasks::RotateRequest{input, tasks::Turn::half, true};
  }
};

TEST_F(CutShortTasks, EveryKindMakesThePartThatIsThere) {
  const fs::path input = cut_short_source();
  const AvTimeline source = timeline(input);
  ASSERT_GE(source.frames.size(), 60u);
  const Playable part = playable(source);
  // Half of the data or so: a file that plays to its stated end is no test.
  ASSERT_LT(part.picture_end, 12.0);
  const std::string music = testing::media_path("sync.m4a");

  // What the program takes the file's length to be.
  auto analysed = media::analyze_media(h.t.app, input.string());
  ASSERT_TRUE(analysed);
  ASSERT_TRUE(analysed->duration_s);
  EXPECT_NEAR(*analysed->duration_s, std::max(part.picture_end, part.sound_end), part.frame + 0.002);

  const Kind kinds[] = {
      {"quick trim to the end", ".mp4", 2.0},
      {"exact trim to the end", ".mp4", 1.5},
      {"kept pieces", ".mp4"},
      {"compress", ".mp4"},
      {"compress pieces", ".mp4"},
      {"convert", ".mp4"},
      {"convert widely", ".mp4"},
      {"extract m4a", ".m4a", 0, -1, false},
      {"extract mp3", ".mp3", 0, -1, false},
      {"extract wav", ".wav", 0, -1, false},
      {"mute", ".mp4", 0, -1, true, false},
      {"replace sound", ".mp4"},
      {"add music", ".mp4"},
      {"join", ".mp4", 0, -1, true, true, 2},
      {"turn by metadata", ".mp4"},
      {"turn anew", ".mp4"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const fs::path output = h.t.home / (std::string(kind.name) + kind.extension);
    const double end = *analysed->duration_s;
    const auto request = request_of(kind, input.string(), music, end);
    const auto record = h.run_here(request, output, facts);
    ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
    const AvTimeline out = timeline(record.output);

    // How long each stream of the result must run: the pieces asked, each
    // up to where that stream of the file stops.
    const std::string name = kind.name;
    const auto asked_until = [&](double stream_end) {
      if (name.find("pieces") != std::string::npos) return 2.0 + (stream_end - 4.0);
      return (stream_end - kind.start) * kind.copies;
    };
    if (kind.picture) {
      ASSERT_GE(out.frames.size(), 2u);
      const double picture_length = out.frames.back() + part.frame - out.frames.front();
      EXPECT_NEAR(picture_length, asked_until(part.picture_end), part.frame + 0.002) << "picture length";
    }
    if (!kind.sound) {
      EXPECT_TRUE(out.sound.empty());
      continue;
    }
    const double sound_length = static_cast<double>(out.sound.size()) / testing::kSyncRate;
    // An encoded MP3 counts whole frames of 26 ms, its padding among them.
    const double sound_slack = kind.picture ? part.frame + 0.03 : 0.03 + 0.026;
    // A sound laid in its place, a mix, pieces and joined parts run along
    // the picture that is there (a sound that stops first is filled out);
    // the other kinds keep the sound's own end.
    const bool replaced = name == "replace sound";
    const bool along_picture = replaced || name == "add music" || name == "join" ||
                               name.find("pieces") != std::string::npos;
    EXPECT_NEAR(sound_length, asked_until(along_picture ? part.picture_end : part.sound_end), sound_slack)
        << "sound length";
    if (replaced) continue;  // another file's beeps

    // Each beep on its white frame, as the source has them.
    const auto offsets = testing::beep_offsets(out);
    int judged = 0;
    for (std::size_t i = 0; i < out.flashes.size(); ++i) {
      if (out.flashes[i] < 0.1 || out.flashes[i] + 0.1 > sound_length) continue;
      ASSERT_TRUE(offsets[i]) << "no beep at the white frame of " << out.flashes[i] << " s";
      EXPECT_NEAR(*offsets[i], 0.0, 0.025) << "beep at " << out.flashes[i] << " s";
      ++judged;
    }
    if (kind.picture) {
      EXPECT_GE(judged, 2);
    }
  }
}

}  // namespace
}  // namespace brova::orchestrator
