/*
 * Pins the wording and the arithmetic of the support report. The two golden tests compare whole
 * texts: fake_facts gives fixed machine data, computer_section spells out how that data must
 * print, and a list of events drives the usage, task and error sections. The tests after them
 * search the text for limits and for parts left out, then call the functions for medians, seconds,
 * dates and journal rows directly. The last test passes its events through printable_events before
 * formatting them.
 */
#include "support_report/report_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace brova::support_report {
namespace {

using namespace report;

// These values are spelled out again in computer_section, so a change here needs the same change
// there. Only the language and the graphics cards vary between tests.
SystemFacts fake_facts(std::string_view language, std::vector<std::string> gpus = {}) {
  SystemFacts f;
  f.app_version = "1.0.0";
  f.system_text = "Debian GNU/Linux 12 (bookworm) · núcleo 6.1.0-18-amd64";
  f.arch = "x86_64";
  f.app_language = std::string(language);
  f.locale_name = "es-ES";
  f.monitor_texts = {"2560×1440 (1440p) al 125 %", "1920×1080 (1080p) al 100 %"};
  f.memory_text = "16 GB";
  f.gpu_names = std::move(gpus);
  f.web_runtime_version = "2.50.6";
  // Only open_h264 is passed as available; the expected text shows it as libx264 working and the
  // other four encoders as not working.
  f.encoder_results = report_encoder_entry({VideoEncoder::open_h264}, ffmpeg::ToolFacts{std::nullopt, false});
  f.report_id = "0a1b2c3d";
  f.microphone_count = 2;
  f.clips_on = true;
  f.mic_on = true;
  return f;
}

// Sets just the container and size of the input. Codec, resolution, frame rate and duration stay
// unset and are left out of the printed row, while the audio track count prints even when it is 0.
TaskEvent task(std::uint64_t at, std::string kind, std::string via, std::string result, double seconds) {
  TaskEvent t;
  t.at = at;
  t.kind = std::move(kind);
  t.via = std::move(via);
  t.result = std::move(result);
  t.seconds = seconds;
  t.input.container = "mov";
  t.input.size = "10-50 MB";
  return t;
}

// The header and computer section the fake facts give.
std::string computer_section(const std::string& language, const std::string& gpus) {
  return "INFORME DE BROVA PARA SOPORTE\n"
         "No lleva nombres de archivos ni carpetas, ni tu usuario, ni nombres de juegos o programas.\n"
         "Identificador: 0a1b2c3d\n"
         "\n"
         "== Equipo ==\n"
         "Brova 1.0.0\n"
         "Linux: Debian GNU/Linux 12 (bookworm) · núcleo 6.1.0-18-amd64 (x86_64)\n"
         "Idioma: Brova " + language + " · Linux es-ES\n"
         "Monitores (2): 2560×1440 (1440p) al 125 % · 1920×1080 (1080p) al 100 %\n"
         "HDR de Linux: no\n"
         "Memoria: 16 GB\n"
         "Tarjeta gráfica: " + gpus + "\n"
         "WebKitGTK: 2.50.6\n"
         "Codificadores: h264_nvenc no funciona · h264_qsv no funciona · h264_amf no funciona · "
         "h264_mf no funciona · libx264 funciona\n"
         "Clips: activados · micrófono sí (el predeterminado) · micrófonos conectados: 2\n";
}

// An empty journal: no date range, zero counts, both lists empty. The
// report is Spanish whatever the language setting; an empty adapter list
// leaves the blank after its colon.
TEST(SupportReport, GoldenEmptyJournalInBothLanguages) {
  // A fixed language prints as its own code, while the text of the system setting is spelled out
  // as "igual que Linux".
  for (const auto& [language, shown] : std::vector<std::pair<std::string, std::string>>{
           {"en", "en"}, {"es", "es"}, {std::string(app_language_text(Language::system)), "igual que Linux"}}) {
    const std::string expected =
        computer_section(shown, "") +
        "\n"
        "== Uso ==\n"
        "Arranques: 0 · cierres inesperados: 0\n"
        "Tareas: 0\n"
        "\n"
        "== Últimas tareas (hora UTC) ==\n"
        "(ninguna)\n"
        "\n"
        "== Errores recientes (hora UTC) ==\n"
        "(ninguno)\n";
    EXPECT_EQ(format_support_report(fake_facts(language), {}), expected) << language;
  }
}

TEST(SupportReport, GoldenFullJournal) {
  // Events lie 100 seconds apart from 1'700'000'000, which is 22:13:20 UTC, so the last one, 1200
  // seconds later, falls at 22:33:20. These two ends give the date range of the usage section.
  std::vector<Event> events;
  events.push_back(StartEvent{1'700'000'000, "1.0.0", false});
  // The flag marks that the previous run ended unexpectedly: it adds one to "cierres inesperados"
  // and gives a row among the errors at the time of this start.
  events.push_back(StartEvent{1'700'000'100, "1.0.0", true});
  TaskEvent first = task(1'700'000'200, "trim", "smart", "done", 10);
  first.encoder = "open_h264";
  first.output = "<10 MB";
  first.input.codec = "h264";
  first.input.resolution = "1080p";
  first.input.fps = "30";
  first.input.audio_tracks = 1;
  first.input.duration = "1-5 min";
  events.push_back(Box<TaskEvent>(first));
  // The three finished trims take 10, 20 and 30 seconds, so their typical time is 20,0 s. This one
  // names no encoder and so adds nothing to the encoder counts.
  events.push_back(Box<TaskEvent>(task(1'700'000'300, "trim", "smart", "done", 20)));
  TaskEvent stalled = task(1'700'000'400, "trim", "exact", "done", 30);
  // A stalled task that finished still counts as done. It gets a note on its own row and one in
  // the «Parece atascado» count, but no row among the errors.
  stalled.stalled = true;
  events.push_back(Box<TaskEvent>(stalled));
  // A cancelled task counts in its kind's total and among the ways used (smart reaches 3 with it),
  // but it is not an error.
  events.push_back(Box<TaskEvent>(task(1'700'000'500, "trim", "smart", "cancelled", 5)));
  // A result that is neither "done" nor "cancelled" counts as an error, and its code is printed as
  // it stands in both lists.
  TaskEvent failed = task(1'700'000'600, "compress", "recode", "queue.error.cannot_write", 2.25);
  failed.encoder = "h264_nvenc";
  failed.input.container = "matroska";
  failed.input.size = "<10 MB";
  failed.input.ten_bit = failed.input.hdr = failed.input.rotated = true;
  events.push_back(Box<TaskEvent>(failed));
  events.push_back(PreviewEvent{1'700'000'700, 1.5, true});
  events.push_back(PreviewEvent{1'700'000'800, 0, false});
  // The first flag says the microphone was on, the second that it was silent: both clips had it on
  // and one was silent, hence "con micrófono 2 (micrófono mudo en 1)". The libx264 named here
  // stays out of the encoder line, which counts tasks.
  events.push_back(ClipEvent{1'700'000'900, 2.34, "libx264", true, true, std::nullopt});
  events.push_back(ClipEvent{1'700'001'000, 0.5, "libx264", true, false, "clips.error.busy"});
  // Three clips, one of them not deleted and no reason given, so the error row ends in "?".
  events.push_back(TrashEvent{1'700'001'100, 3, 1, std::nullopt});
  events.push_back(PanicEvent{1'700'001'200, "boom", "src/x.cpp:3"});

  // Kinds, ways and encoders are listed by name, but both lists of rows run from newest to oldest.
  const std::string expected =
      computer_section("es", "Intel Corporation UHD Graphics 620 · nouveau (10de:1c82)") +
      "\n"
      "== Uso ==\n"
      "Desde 2023-11-14 22:13 hasta 2023-11-14 22:33 (UTC)\n"
      "Arranques: 2 · cierres inesperados: 1\n"
      "Tareas: 5\n"
      "  compress: 1 (0 bien, 1 con error, 0 canceladas)\n"
      "  trim: 4 (3 bien, 0 con error, 1 canceladas, tiempo típico 20,0 s)\n"
      "  Vías: exact 1 · recode 1 · smart 3\n"
      "  Codificadores usados: h264_nvenc 1 · open_h264 1\n"
      "  «Parece atascado»: 1 veces\n"
      "Vistas previas con copia ligera: 2 (1 fallidas), tiempo típico 1,5 s\n"
      "Clips: 1 guardados, 1 fallidos, guardar tarda 2,3 s; con micrófono 2 (micrófono mudo en 1)\n"
      "Papelera: 1 veces, 3 clips, 1 no se pudieron borrar\n"
      "\n"
      "== Últimas tareas (hora UTC) ==\n"
      "2023-11-14 22:23 · compress · recode · queue.error.cannot_write · 2,2 s · h264_nvenc\n"
      "    entrada: matroska, 10 bits, HDR, girado, 0 audio, <10 MB\n"
      "2023-11-14 22:21 · trim · smart · cancelled · 5,0 s\n"
      "    entrada: mov, 0 audio, 10-50 MB\n"
      "2023-11-14 22:20 · trim · exact · done · 30,0 s · pareció atascado\n"
      "    entrada: mov, 0 audio, 10-50 MB\n"
      "2023-11-14 22:18 · trim · smart · done · 20,0 s\n"
      "    entrada: mov, 0 audio, 10-50 MB\n"
      "2023-11-14 22:16 · trim · smart · done · 10,0 s · open_h264 · sale <10 MB\n"
      "    entrada: mov, h264, 1080p, 30 fps, 1 audio, 10-50 MB, 1-5 min\n"
      "\n"
      "== Errores recientes (hora UTC) ==\n"
      "2023-11-14 22:33 · fallo interno en src/x.cpp:3: boom\n"
      "2023-11-14 22:31 · papelera · 1 sin borrar · ?\n"
      "2023-11-14 22:30 · clip · clips.error.busy\n"
      "2023-11-14 22:26 · vista previa no disponible\n"
      "2023-11-14 22:23 · compress · queue.error.cannot_write\n"
      "2023-11-14 22:15 · la vez anterior Brova se cerró de golpe\n";
  EXPECT_EQ(format_support_report(fake_facts("es", {"Intel Corporation UHD Graphics 620", "nouveau (10de:1c82)"}),
                                  events),
            expected);
}

TEST(SupportReport, ShowsTheThirtyNewestTasksAndTwentyNewestErrors) {
  std::vector<Event> events;
  // Each task fails with its own code, one a minute, so it is a candidate for both lists. Of k0 to
  // k34 the thirty newest tasks are k5 to k34, and the twenty newest errors are k15 to k34.
  for (std::uint64_t i = 0; i < 35; ++i)
    events.emplace_back(std::in_place_type<Box<TaskEvent>>,
                        task(i * 60, "k" + std::to_string(i), "copy", "error." + std::to_string(i), 1));
  const std::string text = format_support_report(fake_facts("es"), events);
  const auto tasks = text.find("== Últimas tareas");
  const auto errors = text.find("== Errores recientes");
  const std::string task_part = text.substr(tasks, errors - tasks);
  const std::string error_part = text.substr(errors);
  EXPECT_NE(task_part.find("1970-01-01 00:34 · k34 ·"), std::string::npos);
  EXPECT_LT(task_part.find("· k34 ·"), task_part.find("· k33 ·"));  // newest first
  EXPECT_NE(task_part.find("· k5 ·"), std::string::npos);
  EXPECT_EQ(task_part.find("· k4 ·"), std::string::npos);
  // One line for the heading, two for each task (the row and its input), and the blank line before
  // the next section: 62 in all.
  EXPECT_EQ(std::count(task_part.begin(), task_part.end(), '\n'), 1 + 2 * 30 + 1);
  EXPECT_NE(error_part.find("· k15 · error.15"), std::string::npos);
  EXPECT_EQ(error_part.find("· k14 ·"), std::string::npos);
  // The heading and twenty rows of one line; the report ends without a blank line.
  EXPECT_EQ(std::count(error_part.begin(), error_part.end(), '\n'), 1 + 20);
}

TEST(SupportReport, KindWithoutDoneTaskHasNoTypicalTime) {
  const std::vector<Event> events{Box<TaskEvent>(task(0, "join", "copy", "cancelled", 3)),
                                  Box<TaskEvent>(task(0, "join", "copy", "error.x", 3))};
  const std::string text = format_support_report(fake_facts("es"), events);
  // Matching from one line break to the next proves that nothing follows the counts, so no typical
  // time was made up from the failed or cancelled run.
  EXPECT_NE(text.find("\n  join: 2 (0 bien, 1 con error, 1 canceladas)\n"), std::string::npos);
  EXPECT_EQ(text.find("Codificadores usados"), std::string::npos);
  EXPECT_EQ(text.find("«Parece atascado»"), std::string::npos);
}

TEST(SupportReport, PreviewAndClipLinesWithoutSuccesses) {
  // The failed preview's 4 seconds and the failed clip's 1 second must not turn into typical
  // times. The clip is marked silent with its microphone off, which must not count as a silent
  // microphone.
  const std::vector<Event> events{PreviewEvent{0, 4, false}, ClipEvent{0, 1, "x", false, true, "clips.error.busy"}};
  const std::string text = format_support_report(fake_facts("es"), events);
  EXPECT_NE(text.find("\nVistas previas con copia ligera: 1 (1 fallidas)\n"), std::string::npos);
  EXPECT_NE(text.find("\nClips: 0 guardados, 1 fallidos; con micrófono 0 (micrófono mudo en 0)\n"), std::string::npos);
}

TEST(JoinDot, KeyOrderWithCounts) {
  EXPECT_EQ(join_dot({}), "");
  // Keys are ordered by character code, not by count or by alphabet without case, so the capital R
  // comes before the small letters.
  EXPECT_EQ(join_dot({{"smart", 3}, {"copy", 1}, {"Recode", 2}}), "Recode 2 · copy 1 · smart 3");
}

TEST(MedianSeconds, UpperMiddleOfTheSortedList) {
  EXPECT_EQ(median_seconds({}), std::nullopt);
  // The element at half the size, rounded down, is taken after sorting, with no averaging: two
  // values give index 1, which is 20 and not 15.
  EXPECT_EQ(median_seconds({20, 10}), 20);
  EXPECT_EQ(median_seconds({30, 10, 20}), 20);
  EXPECT_EQ(median_seconds({-0.0, 1, -1, std::numeric_limits<double>::infinity()}), 1);
  // Sorted, the list is -1, -0, +0 and the middle is -0. Since -0 equals +0 in a comparison, only
  // the sign bit can show which of them was picked.
  EXPECT_TRUE(std::signbit(*median_seconds({0.0, -1, -0.0})));  // -0 sorts before +0
  // An ordinary less-than is no valid sort order once a NaN is in the list; with the NaN placed
  // last the order is 1, 2, NaN and the middle is 2.
  const auto with_nan = median_seconds({std::nan(""), 1, 2});
  ASSERT_TRUE(with_nan);
  EXPECT_EQ(*with_nan, 2);  // a positive NaN sorts last
}

TEST(FormatSeconds, OneDecimalWithComma) {
  // 0.25 and 2.25 are exact in binary, so they are true ties and go to the even digit, 2. The
  // double nearest 0.35 lies slightly below it and rounds down to 0,3. Thousands get no separator.
  const std::pair<double, const char*> cases[] = {
      {12.34, "12,3 s"}, {0, "0,0 s"}, {0.25, "0,2 s"}, {0.35, "0,3 s"}, {2.25, "2,2 s"}, {1234.56, "1234,6 s"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_seconds(seconds), text) << seconds;
}

TEST(DateText, CivilDateInUtc) {
  // Seconds are cut off, not rounded: 23:59:59 prints as 23:59. The year 2000 has a leap day and
  // 2100 has none, so one second after the 2100 case it would be 1 March.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01 00:00"},           {1'700'000'000, "2023-11-14 22:13"},
      {951'782'400, "2000-02-29 00:00"}, {4'107'542'399, "2100-02-28 23:59"},
      {253'402'300'799, "9999-12-31 23:59"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(date_text(seconds), text) << seconds;
}

TEST(JournalLine, OnlyFailuresGiveLines) {
  EXPECT_EQ(format_journal_line(StartEvent{0, "1", false}), std::nullopt);
  EXPECT_EQ(format_journal_line(Box<TaskEvent>(task(0, "trim", "smart", "done", 1))), std::nullopt);
  EXPECT_EQ(format_journal_line(Box<TaskEvent>(task(0, "trim", "smart", "cancelled", 1))), std::nullopt);
  EXPECT_EQ(format_journal_line(PreviewEvent{0, 1, true}), std::nullopt);
  EXPECT_EQ(format_journal_line(ClipEvent{0, 1, "x", false, false, std::nullopt}), std::nullopt);
  // With nothing left undeleted there is no failure to show, even though a reason is given.
  EXPECT_EQ(format_journal_line(TrashEvent{0, 2, 0, "x"}), std::nullopt);
  EXPECT_EQ(format_journal_line(TrashEvent{60, 2, 2, "trash.error.x"}),
            "1970-01-01 00:01 · papelera · 2 sin borrar · trash.error.x");
}

// Whoever wrote the journal, the report prints no path, no private word
// and no control character that could start a line of its own.
TEST(PrintableEvents, RedactsPathsPrivateWordsAndLineBreaks) {
  TaskEvent t = task(0, "trim", "smart", "failed at /home/ana/video.mp4", 1);
  // The line break tries to start a line that looks like the report's own identifier.
  t.input.codec = "h264\nIdentificador: ffffffff";
  const std::vector<Event> events{Box<TaskEvent>(t), ClipEvent{0, 1, "x", false, false, "no se pudo: ana-pc"},
                                  TrashEvent{0, 1, 1, "'/tmp/ana'"}, PanicEvent{0, "Ana\rwas here", "src/a.cpp:1"}};
  // The word "ana" must also catch "Ana" in the panic message, so case may not matter in the
  // match.
  const auto printable = printable_events(events, {"ana", "ana-pc"});
  const std::string text = format_support_report(fake_facts("es"), printable);
  // The search starts at the usage section because only the events went through printable_events;
  // the facts above it did not.
  const std::string journal_part = text.substr(text.find("== Uso =="));
  EXPECT_EQ(journal_part.find("ana"), std::string::npos) << text;
  EXPECT_EQ(journal_part.find("Ana"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Only the path is replaced, so the words around it still tell what failed.
  EXPECT_NE(text.find("failed at <ruta>"), std::string::npos) << text;
  // The line break has become a space, which leaves the imitation in the middle of the task's
  // input row.
  EXPECT_NE(text.find("mov, h264 Identificador: ffffffff,"), std::string::npos) << text;
  EXPECT_EQ(text.find("Identificador: "), text.find("Identificador: 0a1b2c3d"));
}

}  // namespace
}  // namespace brova::support_report
