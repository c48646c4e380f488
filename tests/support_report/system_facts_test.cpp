/*
 * Checks the short texts that describe a computer in a report: screens, memory, graphics cards,
 * encoders, system name and language. Most functions turn given values into text and are run over
 * tables that sit on the edges of their classes. Graphics cards are read from a folder tree that
 * pci_card builds in a scratch folder, and the locale from environment variables set for each row.
 * The last test alone asks the real machine, so it checks only that an answer comes back.
 */
#include "support_report/system_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support_report/machine_facts.h"

namespace brova::support_report {
namespace {

namespace fs = std::filesystem;

TEST(ResolutionClass, ShorterSideDecides) {
  // The pairs 400/401 and 3600/3601 sit on either side of a bound, and a bound belongs to the
  // class below it. 1080x1920 and 1920x1080 give the same class because only the shorter side
  // counts; 0x0 falls into the lowest.
  const std::tuple<std::uint32_t, std::uint32_t, std::string_view> cases[] = {
      {640, 400, "<480p"},   {640, 401, "480p"},    {1280, 600, "480p"},   {1280, 720, "720p"},
      {1920, 1080, "1080p"}, {1080, 1920, "1080p"}, {2560, 1440, "1440p"}, {3840, 2160, "4K"},
      {5120, 2880, "5K-6K"}, {9000, 3600, "5K-6K"}, {7680, 3601, "8K+"},   {0, 0, "<480p"},
  };
  for (const auto& [w, h, expected] : cases) EXPECT_EQ(resolution_class(w, h), expected) << w << "x" << h;
}

TEST(MonitorText, SizeClassAndRoundedScale) {
  EXPECT_EQ(monitor_text({0, 0, 2560, 1440, 1.25}), "2560×1440 (1440p) al 125 %");
  EXPECT_EQ(monitor_text({0, 0, 1920, 1080, 1.0}), "1920×1080 (1080p) al 100 %");
  EXPECT_EQ(monitor_text({0, 0, 1080, 1920, 1.0}), "1080×1920 (1080p) al 100 %");
  // 1.125 is exactly 112.5 %, and rounding halves to even would give 112.
  EXPECT_EQ(monitor_text({0, 0, 3840, 2160, 1.125}), "3840×2160 (4K) al 113 %");  // a half goes up
}

TEST(PrimaryFirst, PrimaryLeadsOthersKeepOrder) {
  // The widths 1, 2 and 3 serve as labels, so the order of a result can be read from them.
  const std::vector<MonitorGeometry> three{{0, 0, 1, 1, 1}, {1920, 0, 2, 2, 1}, {3840, 0, 3, 3, 1}};
  auto order = [](const std::vector<MonitorGeometry>& list) {
    std::vector<std::uint32_t> widths;
    for (const auto& m : list) widths.push_back(m.width);
    return widths;
  };
  EXPECT_EQ(order(primary_first(three, three[1])), (std::vector<std::uint32_t>{2, 1, 3}));
  EXPECT_EQ(order(primary_first(three, std::nullopt)), (std::vector<std::uint32_t>{1, 2, 3}));
  // A primary that is not in the list is not added to it: the list of the third monitor alone
  // stays as it was.
  EXPECT_EQ(order(primary_first({three[2]}, three[0])), (std::vector<std::uint32_t>{3}));
}

TEST(MemoryClass, AtMostEachBound) {
  // The products below multiply before dividing, so GiB * 9 / 2 is exactly 4.5 GiB. That amount is
  // still "4 GB" and one byte more is "8 GB"; likewise 8.5 GiB is "8 GB" and 128.5 GiB is "128
  // GB".
  constexpr std::uint64_t GiB = 1ULL << 30;
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "4 GB"},           {GiB * 9 / 2, "4 GB"},      {GiB * 9 / 2 + 1, "8 GB"},     {GiB * 17 / 2, "8 GB"},
      {GiB * 127 / 8, "16 GB"}, {GiB * 32, "32 GB"},     {GiB * 257 / 2, "128 GB"},     {GiB * 130, ">128 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(memory_class(bytes), text) << bytes;
}

TEST(EncoderEntries, FiveInOrderWithTheSoftwareEncodersRealName) {
  // The list has the same five entries whatever is available; the flag tells whether the encoder
  // was among those passed in. The fifth entry's name depends on the tool facts: libopenh264 with
  // the default ones, libx264 with those given below.
  const auto with_openh264 = report_encoder_entry({VideoEncoder::h264_qsv, VideoEncoder::open_h264}, {});
  const std::vector<EncoderEntry> expected{{"h264_nvenc", false}, {"h264_qsv", true}, {"h264_amf", false},
                                           {"h264_mf", false},    {"libopenh264", true}};
  EXPECT_EQ(with_openh264, expected);
  const auto without = report_encoder_entry({}, ffmpeg::ToolFacts{ffmpeg::ToolVersion{5, 1}, false});
  // Must stop the test on a short list, as the next line reads the fifth element.
  ASSERT_EQ(without.size(), 5u);
  EXPECT_EQ(without[4], (EncoderEntry{"libx264", false}));
}

TEST(AppLanguage, SystemNamesThePlatform) {
  EXPECT_EQ(app_language_text(Language::es), "es");
  EXPECT_EQ(app_language_text(Language::en), "en");
  EXPECT_EQ(app_language_text(Language::system), "igual que Linux");
}

TEST(OsRelease, PrettyNameUnquoted) {
  // NAME comes first here and must not be taken for PRETTY_NAME. The cases after it cover single
  // quotes, a last line without a newline, escaped quotes inside the value, and a file without the
  // key, which gives "Linux".
  EXPECT_EQ(os_pretty_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_pretty_name("PRETTY_NAME='Arch Linux'"), "Arch Linux");
  EXPECT_EQ(os_pretty_name("PRETTY_NAME=\"Say \\\"hi\\\"\""), "Say \"hi\"");
  EXPECT_EQ(os_pretty_name("ID=x\n"), "Linux");
  EXPECT_EQ(system_text("Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64"),
            "Debian GNU/Linux 12 (bookworm) · núcleo 6.1.0-18-amd64");
  // Empty parts leave the separator in place.
  EXPECT_EQ(system_text("", ""), " · núcleo ");
}

TEST(LocaleName, FromTheVariablesValue) {
  // The encoding after the dot and the modifier after the @ are dropped, and the underscore
  // becomes a hyphen. C and POSIX are one locale under two names; an empty value or a path gives
  // "?".
  const std::pair<const char*, const char*> cases[] = {
      {"es_ES.UTF-8", "es-ES"}, {"de_DE@euro", "de-DE"}, {"en_US.UTF-8@x", "en-US"}, {"pt", "pt"},
      {"C.UTF-8", "C"},         {"POSIX", "C"},          {"", "?"},                 {"/home/ana/x", "?"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(locale_name_from(value), name) << value;
}

TEST(LocaleName, TheLocaleElseTheChosenLanguage) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* language;
    const char* expected;
  };
  // LC_ALL wins over LC_MESSAGES, and that over LANG. LANGUAGE counts only when these leave a
  // plain locale or nothing, and then its first entry is taken: "es:en" gives "es". An empty
  // LANGUAGE counts as none.
  const Case cases[] = {
      {nullptr, nullptr, "es_ES.UTF-8", "en", "es-ES"},      // the locale wins over a language list
      {"de_DE.UTF-8", "fr_FR", "es_ES.UTF-8", nullptr, "de-DE"},
      {nullptr, "fr_FR.UTF-8", "es_ES.UTF-8", nullptr, "fr-FR"},
      {nullptr, nullptr, "C.UTF-8", "es:en", "es"},          // a plain locale: the language the texts follow
      {nullptr, nullptr, nullptr, "pt_BR", "pt-BR"},
      {nullptr, nullptr, nullptr, nullptr, "C"},             // nothing set: the default locale
      {nullptr, nullptr, "POSIX", "", "C"},
  };
  for (const auto& c : cases) {
    // All four variables are given in every row, null meaning absent, or the locale of whoever
    // runs the test could decide the result.
    testing::ScopedEnv lc_all("LC_ALL", c.lc_all), lc_messages("LC_MESSAGES", c.lc_messages),
        lang("LANG", c.lang), language("LANGUAGE", c.language);
    EXPECT_EQ(current_locale_name(), c.expected) << (c.lang ? c.lang : "-") << " / " << (c.language ? c.language : "-");
  }
}

// Creates the folders above the file, so a tree can be built by naming its files. The stream is a
// temporary, closed before the function returns, so the text is there to be read.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Lays out one card as sysfs does: the vendor and device numbers in files ending in a newline, and
// the driver as a link whose target's last part is the driver's name. The files come first because
// they create the folder the link goes into.
void pci_card(const fs::path& drm, const std::string& card, const std::string& vendor, const std::string& device,
              const std::string& driver) {
  write(drm / card / "device" / "vendor", vendor + "\n");
  write(drm / card / "device" / "device", device + "\n");
  fs::create_directories(drm / "drivers" / driver);
  fs::create_symlink(drm / "drivers" / driver, drm / card / "device" / "driver");
}

TEST(GraphicsAdapters, CardsInNumberOrderEachNameOnce) {
  testing::ScratchDir dir;
  const fs::path drm = dir / "drm";
  // Created out of order; the result must still go by card number. The drivers folder that
  // pci_card makes also lies among the cards and must be passed over.
  pci_card(drm, "card10", "0x1002", "0x73bf", "amdgpu");
  pci_card(drm, "card0", "0x8086", "0x5917", "i915");
  pci_card(drm, "card1", "0x10de", "0x1c82", "nouveau");
  pci_card(drm, "card2", "0x10de", "0x1c82", "nouveau");  // a second identical card
  write(drm / "card0-eDP-1" / "status", "connected\n");    // a connector, not a card
  write(drm / "renderD128" / "dev", "226:128\n");
  const fs::path ids = dir / "pci.ids";
  // Vendors start at the margin, devices have one tab and subsystems two. The file leaves out
  // vendor 10de and device 73bf on purpose, for the two fallbacks expected below.
  write(ids,
        "# comment\n"
        "8086  Intel Corporation\n"
        "\t5916  HD Graphics 620\n"
        "\t5917  UHD Graphics 620\n"
        "\t\t1028 0825  Some laptop\n"
        "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
        "\t73a0  Navi 21\n"
        "10ec  Realtek\n");

  // A missing list is passed over and the next one used. With both names known they stand alone;
  // with only the vendor known the numbers follow it; with neither, the driver's name and the
  // numbers are used. The identical card2 adds nothing.
  EXPECT_EQ(graphics_adapters(drm, {dir / "missing.ids", ids}),
            (std::vector<std::string>{"Intel Corporation UHD Graphics 620", "nouveau (10de:1c82)",
                                      "Advanced Micro Devices, Inc. [AMD/ATI] (1002:73bf)"}));
  EXPECT_EQ(graphics_adapters(drm, {}),
            (std::vector<std::string>{"i915 (8086:5917)", "nouveau (10de:1c82)", "amdgpu (1002:73bf)"}));
  EXPECT_TRUE(graphics_adapters(dir / "none", {}).empty());
  // A computer without a graphics device says so instead of leaving the line empty.
  EXPECT_EQ(graphics_adapters_or_none({}), (std::vector<std::string>{"ninguna (dibujo por software)"}));
  EXPECT_EQ(graphics_adapters_or_none({"i915 (8086:5917)"}), (std::vector<std::string>{"i915 (8086:5917)"}));
}

TEST(MachineFacts, ThisMachineAnswers) {
  EXPECT_GT(installed_memory(), 0u);
  EXPECT_NE(system_text().find(" · núcleo "), std::string::npos);
  // Longer than the bare separator, so at least one of the two parts was found.
  EXPECT_GT(system_text().size(), std::string(" · núcleo ").size());
}

}  // namespace
}  // namespace brova::support_report
