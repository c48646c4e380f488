/*
 * Checks the wording of the notifications shown when an action starts, fails or is done, in
 * Spanish and English. Sizes and file names are tested first, since the longer texts are built
 * with the same forms. The functions take all they need as arguments, so no app or notifier is set
 * up.
 */
#include "actions/job_notifications.h"

#include <gtest/gtest.h>

namespace brova::actions {
namespace {

constexpr auto es = LocaleLanguage::spanish;
constexpr auto en = LocaleLanguage::english;

TEST(JobNotifications, MegabyteText) {
  struct Case {
    std::uint64_t bytes;
    const char* spanish;
    const char* english;
  };
  // Sizes are in millions of bytes, rounded up to the next tenth, with a zero tenth left out.
  // 10'512'345 is 105.12 tenths, so it becomes 106 and shows as 10.6; 9'950'000 is 99.5 tenths, so
  // it becomes 100 and shows as 10. Rounding up keeps a file one byte over 10 MB from reading as
  // "10 MB".
  for (const auto& c : {Case{10'000'000, "10 MB", "10 MB"}, Case{10'000'001, "10,1 MB", "10.1 MB"},
                        Case{10'512'345, "10,6 MB", "10.6 MB"}, Case{0, "0 MB", "0 MB"},
                        Case{1, "0,1 MB", "0.1 MB"}, Case{99'999, "0,1 MB", "0.1 MB"},
                        Case{9'950'000, "10 MB", "10 MB"}, Case{500'000'000, "500 MB", "500 MB"}}) {
    EXPECT_EQ(megabyte_text(es, c.bytes), c.spanish) << c.bytes;
    EXPECT_EQ(megabyte_text(en, c.bytes), c.english) << c.bytes;
  }
}

// The name is the last part of the path, even with a slash at the end, and the root stands for
// itself. An invalid byte turns into U+FFFD, the three bytes EF BF BD, so the text is valid UTF-8.
TEST(JobNotifications, DisplayName) {
  EXPECT_EQ(display_name("/v/clip (1).mp4"), "clip (1).mp4");
  EXPECT_EQ(display_name("/v/folder/"), "folder");
  EXPECT_EQ(display_name("/"), "/");
  EXPECT_EQ(display_name("/v/bad\xff.mp4"), "bad\xEF\xBF\xBD.mp4");
}

TEST(JobNotifications, StartTitles) {
  const auto& presets = builtin_presets();
  struct Case {
    LaunchAction action;
    DiscordTier tier;
    LocaleLanguage language;
    const char* title;
  };
  // A convert is worded by the input's extension in any case: an MP4 is made compatible, another
  // file is converted. The "discord" preset takes its size from the tier, 500 MB for nitro, while
  // "10mb" stays at 10 MB under the same tier.
  const Case cases[] = {
      {{"/v/notes.txt", ExtractMp3{}}, DiscordTier::free, en, "Making an MP3 from notes.txt…"},
      {{"/v/notes.txt", ExtractMp3{}}, DiscordTier::free, es, "Creando el MP3 de notes.txt…"},
      {{"/v/holiday.MP4", ConvertMp4{}}, DiscordTier::free, en, "Making holiday.MP4 compatible…"},
      {{"/v/holiday.mkv", ConvertMp4{}}, DiscordTier::free, en, "Converting holiday.mkv to MP4…"},
      {{"/v/a.mp4", Compress{"discord"}}, DiscordTier::nitro, en, "Compressing a.mp4 to 500 MB…"},
      {{"/v/a.mp4", Compress{"10mb"}}, DiscordTier::nitro, es, "Comprimiendo a.mp4 a 10 MB…"},
  };
  for (const auto& c : cases) {
    auto start = start_notification(c.language, c.action, presets, c.tier);
    ASSERT_TRUE(start) << c.title;
    EXPECT_EQ(start->title, c.title);
    EXPECT_EQ(start->body, c.language == en ? "Brova will let you know when it's done."
                                            : "Brova te avisará cuando termine.");
  }
  // No start notification exists for a trim, nor for a compression whose size can't be found:
  // "custom" has none, and an empty preset list doesn't know "discord".
  EXPECT_FALSE(start_notification(en, {"/v/a.mp4", Trim{}}, presets, DiscordTier::free));
  EXPECT_FALSE(start_notification(en, {"/v/a.mp4", Compress{"custom"}}, presets, DiscordTier::free));
  EXPECT_FALSE(start_notification(en, {"/v/a.mp4", Compress{"discord"}}, {}, DiscordTier::free));
}

TEST(JobNotifications, FailedAndDoneTexts) {
  EXPECT_EQ(notify_job_failed(en, "/v/notes.txt", "error.not_media"),
            (JobNotification{"Couldn't finish notes.txt", "This file does not look like a video or audio file."}));
  EXPECT_EQ(notify_job_failed(es, "/v/a.mp4", "queue.state.cancelled"),
            (JobNotification{"No se ha podido terminar a.mp4", "Cancelado"}));
  // An unknown key falls back to a general text, so the raw key is never shown here.
  EXPECT_EQ(notify_job_failed(en, "/v/a.mp4", "no.such.key").body, "Something went wrong. Open Brova and try again.");

  EXPECT_EQ(notify_job_done(en, "/v/a (compressed).mp4", std::nullopt, false),
            (JobNotification{"Done: a (compressed).mp4", "Click to see it in its folder."}));
  // The first number is the size reached and the second the size asked for; both go through the
  // megabyte rounding, with a decimal comma in Spanish.
  EXPECT_EQ(notify_job_done(es, "/v/out.mp4", OverTarget{10'512'345, 10'000'000}, false).body,
            "Ocupa 10,6 MB, algo más de los 10 MB pedidos. Haz clic para verlo en su carpeta.");
  EXPECT_EQ(notify_job_done(en, "/v/out.mp4", OverTarget{10'512'345, 10'000'000}, false),
            (JobNotification{"Done: out.mp4",
                             "It is 10.6 MB, a bit over the 10 MB you asked for. Click to show it in its folder."}));
}

// A 10-bit picture written in 8 bits is said first, before what else the
// body says.
TEST(JobNotifications, DoneTextsSayAPictureLostItsTenBits) {
  struct Case {
    LocaleLanguage language;
    std::optional<OverTarget> over_target;
    const char* body;
  };
  // The last row has both remarks, which fixes their order: depth, then size, then the click hint.
  const Case cases[] = {
      {en, std::nullopt,
       "The picture had 10 bits per colour; it was written in 8 bits (a little less colour depth). "
       "Click to see it in its folder."},
      {es, std::nullopt,
       "La imagen tenía 10 bits por color; se ha guardado en 8 bits (algo menos de profundidad de color). "
       "Haz clic para verlo en su carpeta."},
      {en, OverTarget{10'512'345, 10'000'000},
       "The picture had 10 bits per colour; it was written in 8 bits (a little less colour depth). "
       "It is 10.6 MB, a bit over the 10 MB you asked for. Click to show it in its folder."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notify_job_done(c.language, "/v/out.mp4", c.over_target, true),
              (JobNotification{c.language == en ? "Done: out.mp4" : "Listo: out.mp4", c.body}));
  }
}

}  // namespace
}  // namespace brova::actions
