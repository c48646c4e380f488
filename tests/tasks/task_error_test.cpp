#include <gtest/gtest.h>

#include "locale/keyed_text.h"
#include "queue/work_place.h"
#include "support/scoped_env.h"
#include "tasks/audio_stream.h"
#include "tasks/task_error.h"

namespace brova::tasks {
namespace {

TEST(TaskErrors, KeysOfEveryVariant) {
  EXPECT_STREQ(task_error_key(task_error(TaskErrorKind::no_video)), "task.error.no_video");
  EXPECT_STREQ(task_error_key(TaskErrorKind::invalid_range), "task.trim.error.invalid_range");
  EXPECT_STREQ(task_error_key(TaskErrorKind::frame_too_big), "task.error.frame_too_big");
  // The detail never becomes part of the key.
  EXPECT_EQ(task_error_to_ipc(TaskError{TaskErrorKind::presets, "sin destino de Discord", {}}),
            "task.compress.error.presets");
  EXPECT_EQ(task_error_to_ipc(generic_error("destino desconocido: x")), "queue.error.generic");
  EXPECT_EQ(task_error_to_ipc(open_failed_error("la tarea 3 no ha terminado")), "ui.error.open_failed");
  EXPECT_EQ(task_error_to_ipc(CommandError(CommandErrorKind::no_program, "sin programa")), "ui.error.no_program");
  EXPECT_EQ(task_error_to_ipc(CommandError(CommandErrorKind::no_file_manager, "sin gestor")), "ui.error.no_file_manager");
  EXPECT_EQ(task_error_to_ipc(media::analysis_error(media::AnalysisErrorKind::run_failed, "límite")),
            "error.analysis_failed");
  EXPECT_EQ(task_error_to_ipc(media::analysis_error(media::AnalysisErrorKind::not_media)), "error.not_media");
  // no_audio as a task error and as a command error give one key.
  EXPECT_EQ(task_error_to_ipc(task_error(TaskErrorKind::no_audio)), task_error_to_ipc(CommandErrorKind::no_audio));
  EXPECT_EQ(task_error_to_ipc(CommandErrorKind::same_as_input), "ui.error.same_as_input");
  EXPECT_EQ(task_error_to_ipc(CommandErrorKind::not_retryable), "ui.jobs.not_retryable");
  // A lack of room carries its figures for the page's text; the key alone stays the key.
  CommandError room(CommandErrorKind::no_room);
  EXPECT_EQ(task_error_to_ipc(room), "queue.error.no_room");
  room.room = RoomShortage{64'000'000, 45'000'000};
  EXPECT_EQ(task_error_to_ipc(room), "queue.error.no_room?needed=64000000&free=45000000");
  EXPECT_STREQ(task_error_key(room), "queue.error.no_room");
}

// The texts of the private work folder name it where it is: under a custom
// cache base its full path, inside the home folder with "~"; in the page's
// text and in the native one alike.
TEST(TaskErrors, WorkFolderTextsNameTheTrueFolder) {
  brova::testing::ScopedEnv home("HOME", "/home/ana");
  struct Case {
    const char* cache_home;
    std::string folder;
  };
  for (const auto& [cache_home, folder] : {Case{"/mnt/ram disk/c", "/mnt/ram disk/c/brova/trabajo"},
                                           Case{"/home/ana/.local/cache", "~/.local/cache/brova/trabajo"},
                                           Case{"", "~/.cache/brova/trabajo"}}) {
    SCOPED_TRACE(folder);
    brova::testing::ScopedEnv cache("XDG_CACHE_HOME", cache_home);
    const std::string encoded = keyed_text("", {{"folder", folder}}).substr(std::string_view("?folder=").size());
    CommandError short_of_room(CommandErrorKind::work_no_room);
    short_of_room.room = RoomShortage{64'000'000, 45'000'000};
    EXPECT_EQ(task_error_to_ipc(short_of_room),
              "queue.error.work_no_room?needed=64000000&free=45000000&folder=" + encoded);
    EXPECT_EQ(task_error_to_ipc(CommandErrorKind::work_disk_full), "queue.error.work_disk_full?folder=" + encoded);
    for (const auto& keyed : {task_error_to_ipc(CommandErrorKind::work_no_room),
                              task_error_to_ipc(CommandErrorKind::work_disk_full),
                              queue::work_folder_key("clips.error.no_private_work"),
                              queue::work_folder_key(queue::kNoPrivateWorkKey)}) {
      for (const auto language : {LocaleLanguage::spanish, LocaleLanguage::english}) {
        const auto text = tr_keyed(language, keyed);
        ASSERT_TRUE(text) << keyed;
        EXPECT_NE(text->find("(" + folder + ")"), std::string::npos) << *text;
      }
    }
  }
}

media::StreamInfo stream(std::uint32_t index, media::StreamKind kind, bool is_default = false) {
  media::StreamInfo s;
  s.index = index;
  s.kind = kind;
  s.is_default = is_default;
  return s;
}

TEST(PickAudioStream, ByTrackOrPreference) {
  media::MediaInfo info;
  info.streams = {stream(0, media::StreamKind::video), stream(1, media::StreamKind::audio),
                  stream(2, media::StreamKind::audio, true)};
  EXPECT_EQ(pick_audio_stream(info, std::nullopt).value()->index, 2u);
  EXPECT_EQ(pick_audio_stream(info, 1).value()->index, 1u);
  // An index of the video stream is not an audio track, even though audio exists.
  auto video = pick_audio_stream(info, 0);
  ASSERT_FALSE(video.ok());
  EXPECT_EQ(video.error().kind, TaskErrorKind::stream_not_found);
  EXPECT_EQ(video.error().track, 0u);

  info.streams[2].is_default = false;
  EXPECT_EQ(pick_audio_stream(info, std::nullopt).value()->index, 1u);
  info.streams.resize(1);
  EXPECT_EQ(pick_audio_stream(info, std::nullopt).error().kind, TaskErrorKind::no_audio);
}

}  // namespace
}  // namespace brova::tasks
