/*
 * Builds the whole text of the support report. system_report gathers the facts, reads the journal,
 * passes its events through printable_events and gives both to format_support_report, which writes
 * the computer, usage, recent tasks and recent errors in that order through one Writer. The events
 * are expected oldest first, because the two recent sections walk them backwards. Formatting does
 * no redaction of its own, so events must be cleaned before they reach it.
 */
#include "support_report/report_text.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "report/journal.h"
#include "report/redact.h"
#include "support_report/gather.h"

namespace brova::support_report {
namespace {

using namespace report;

constexpr std::string_view kDot = " · ";

std::string yes_no(bool value) { return value ? "sí" : "no"; }

// `text` turns each item into something that can be appended to a string; the separator goes only
// between items, so an empty range gives an empty string.
template <class Range, class Text>
std::string joined(const Range& items, std::string_view separator, Text text) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    out += text(item);
    first = false;
  }
  return out;
}

// IEEE total order: -NaN < -inf < … < -0 < +0 < … < +inf < +NaN.
std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  // The shift gives all ones for a negative value and zero otherwise, so the XOR flips every bit
  // but the sign of negatives and leaves the rest alone. Larger magnitudes below zero then sort
  // lower: -0.0 gives -1 and +0.0 gives 0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Unknown optional facts leave no gap: the container, the audio track count and the size are
// printed in any case, the others only when present or true.
std::string input_facts(const InputSummary& input) {
  std::vector<std::string> parts{input.container};
  if (input.codec) parts.push_back(*input.codec);
  if (input.resolution) parts.push_back(*input.resolution);
  if (input.fps) parts.push_back(*input.fps + " fps");
  if (input.ten_bit) parts.push_back("10 bits");
  if (input.hdr) parts.push_back("HDR");
  if (input.rotated) parts.push_back("girado");
  parts.push_back(fmt::format("{} audio", input.audio_tracks));
  parts.push_back(input.size);
  if (input.duration) parts.push_back(*input.duration);
  return joined(parts, ", ", [](const std::string& part) { return part; });
}

std::string task_line(const TaskEvent& task) {
  std::string line = fmt::format("{} · {} · {} · {} · {}", date_text(task.at), task.kind, task.via, task.result,
                                 format_seconds(task.seconds));
  if (task.encoder) line += fmt::format(" · {}", *task.encoder);
  if (task.output) line += fmt::format(" · sale {}", *task.output);
  if (task.stalled) line += " · pareció atascado";
  return line;
}

std::uint64_t event_at(const Event& event) {
  return std::visit(
      [](const auto& e) -> std::uint64_t {
        // Task events are held in a Box, so their time is reached through a pointer; the other
        // kinds hold it directly.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Box<TaskEvent>>)
          return e->at;
        else
          return e.at;
      },
      event);
}

// Starts with its own comma so that it can be appended to a sentence, as in ", tiempo típico 12,3
// s"; without samples it is empty and the sentence stays complete.
std::string typical(const std::vector<double>& seconds, std::string_view label) {
  auto median = median_seconds(seconds);
  return median ? fmt::format(", {} {}", label, format_seconds(*median)) : std::string();
}

// Counts for one kind of task. total is the sum of the other three counts, and only finished tasks
// add their time, so failures and cancellations do not distort the typical duration.
struct KindStats {
  std::uint64_t total = 0, done = 0, failed = 0, cancelled = 0;
  std::vector<double> done_seconds;
};

// Collects the report line by line, ending each with a newline. take() moves the text out, so it
// is the last call on a Writer.
class Writer {
 public:
  void line(std::string_view text) {
    out_ += text;
    out_ += '\n';
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

void write_computer(Writer& w, const SystemFacts& f) {
  w.line("INFORME DE BROVA PARA SOPORTE");
  w.line("No lleva nombres de archivos ni carpetas, ni tu usuario, ni nombres de juegos o programas.");
  w.line("Identificador: " + f.report_id);
  w.line("");
  w.line("== Equipo ==");
  w.line("Brova " + f.app_version);
  w.line(fmt::format("Linux: {} ({})", f.system_text, f.arch));
  w.line(fmt::format("Idioma: Brova {} · Linux {}", f.app_language, f.locale_name));
  w.line(fmt::format("Monitores ({}): {}", f.monitor_texts.size(), joined(f.monitor_texts, kDot, std::identity())));
  w.line("HDR de Linux: " + yes_no(f.hdr_on));
  w.line("Memoria: " + f.memory_text);
  w.line("Tarjeta gráfica: " + joined(f.gpu_names, kDot, std::identity()));
  w.line("WebKitGTK: " + f.web_runtime_version);
  w.line("Codificadores: " + joined(f.encoder_results, kDot, [](const EncoderEntry& e) {
           return fmt::format("{} {}", e.ffmpeg_name, e.works ? "funciona" : "no funciona");
         }));
  w.line(fmt::format("Clips: {} · micrófono {} ({}) · micrófonos conectados: {}",
                     f.clips_on ? "activados" : "desactivados", yes_no(f.mic_on),
                     f.mic_chosen ? "elegido" : "el predeterminado", f.microphone_count));
}

// Goes over the events once to count them and then prints the totals. Apart from the starts and
// tasks lines, which are printed even at zero, a line appears only when it has something to show.
void write_usage(Writer& w, const std::vector<Event>& events) {
  std::uint64_t starts = 0, unclean = 0, tasks = 0, stalled = 0;
  std::map<std::string, KindStats> kinds;
  std::map<std::string, std::uint64_t> routes, encoders;
  std::uint64_t previews = 0, previews_failed = 0;
  std::vector<double> preview_seconds;
  std::uint64_t clips_saved = 0, clips_failed = 0, clips_mic = 0, clips_mic_silent = 0;
  std::vector<double> clip_seconds;
  std::uint64_t trash_events = 0;
  std::uint32_t trashed = 0, trash_failed = 0;  // the sums wrap as 32-bit counts
  std::optional<std::uint64_t> first_at, last_at;

  for (const Event& event : events) {
    const std::uint64_t at = event_at(event);
    // value_or(at) makes the first event set both ends. Taking the minimum and maximum keeps the
    // range right even if the clock was moved back between events.
    first_at = std::min(first_at.value_or(at), at);
    last_at = std::max(last_at.value_or(at), at);
    if (const auto* start = std::get_if<StartEvent>(&event)) {
      ++starts;
      // Adding a bool counts it as 0 or 1; the other flags below are counted the same way.
      unclean += start->unclean;
    } else if (const auto* boxed = std::get_if<Box<TaskEvent>>(&event)) {
      const TaskEvent& task = **boxed;
      ++tasks;
      auto& stats = kinds[task.kind];
      ++stats.total;
      if (task.result == "done") {
        ++stats.done;
        stats.done_seconds.push_back(task.seconds);
      } else if (task.result == "cancelled") {
        ++stats.cancelled;
      } else {
        // Any result other than "done" and "cancelled" is a failure; format_journal_line uses the
        // same rule, so the two must change together.
        ++stats.failed;
      }
      ++routes[task.via];
      if (task.encoder) ++encoders[*task.encoder];
      stalled += task.stalled;
    } else if (const auto* preview = std::get_if<PreviewEvent>(&event)) {
      ++previews;
      if (preview->ok)
        preview_seconds.push_back(preview->seconds);
      else
        ++previews_failed;
    } else if (const auto* clip = std::get_if<ClipEvent>(&event)) {
      if (clip->error) {
        ++clips_failed;
      } else {
        ++clips_saved;
        clip_seconds.push_back(clip->seconds);
      }
      // Counted for failed clips too, so this number can be larger than that of the saved clips.
      clips_mic += clip->mic;
      clips_mic_silent += clip->mic && clip->mic_silent;
    } else if (const auto* trash = std::get_if<TrashEvent>(&event)) {
      ++trash_events;
      trashed += trash->files;
      trash_failed += trash->failed;
    }
  }

  w.line("");
  w.line("== Uso ==");
  // Both ends are set by the same event, so testing one is enough.
  if (first_at) w.line(fmt::format("Desde {} hasta {} (UTC)", date_text(*first_at), date_text(*last_at)));
  w.line(fmt::format("Arranques: {} · cierres inesperados: {}", starts, unclean));
  w.line(fmt::format("Tareas: {}", tasks));
  for (const auto& [kind, s] : kinds)
    w.line(fmt::format("  {}: {} ({} bien, {} con error, {} canceladas{})", kind, s.total, s.done, s.failed,
                       s.cancelled, typical(s.done_seconds, "tiempo típico")));
  if (tasks > 0) w.line("  Vías: " + join_dot(routes));
  if (!encoders.empty()) w.line("  Codificadores usados: " + join_dot(encoders));
  if (stalled > 0) w.line(fmt::format("  «Parece atascado»: {} veces", stalled));
  if (previews > 0)
    w.line(fmt::format("Vistas previas con copia ligera: {} ({} fallidas){}", previews, previews_failed,
                       typical(preview_seconds, "tiempo típico")));
  if (clips_saved + clips_failed > 0)
    w.line(fmt::format("Clips: {} guardados, {} fallidos{}; con micrófono {} (micrófono mudo en {})", clips_saved,
                       clips_failed, typical(clip_seconds, "guardar tarda"), clips_mic, clips_mic_silent));
  if (trash_events > 0)
    w.line(fmt::format("Papelera: {} veces, {} clips, {} no se pudieron borrar", trash_events, trashed, trash_failed));
}

// A section of the newest events first: each event that `entry` turns into
// text gives those lines, up to `limit` entries; none gives `nothing`.
template <class Entry>
void write_newest(Writer& w, std::string_view title, std::string_view nothing, std::size_t limit,
                  const std::vector<Event>& events, Entry entry) {
  w.line("");
  w.line(title);
  std::size_t shown = 0;
  // Walks from the end of the journal and stops once `limit` entries are shown; events that give
  // no text do not use up the limit.
  for (auto it = events.rbegin(); it != events.rend() && shown < limit; ++it) {
    if (std::optional<std::string> lines = entry(*it)) {
      w.line(*lines);
      ++shown;
    }
  }
  if (shown == 0) w.line(nothing);
}

void write_recent_tasks(Writer& w, const std::vector<Event>& events) {
  write_newest(w, "== Últimas tareas (hora UTC) ==", "(ninguna)", 30, events,
               [](const Event& event) -> std::optional<std::string> {
                 const auto* boxed = std::get_if<Box<TaskEvent>>(&event);
                 if (!boxed) return std::nullopt;
                 // The input goes on a second, indented line, but the task still counts as one
                 // entry.
                 return task_line(**boxed) + "\n    entrada: " + input_facts((*boxed)->input);
               });
}

void write_recent_errors(Writer& w, const std::vector<Event>& events) {
  write_newest(w, "== Errores recientes (hora UTC) ==", "(ninguno)", 20, events, format_journal_line);
}

// Redacted, and with every C0 control character and DEL made a blank.
std::string printable(const std::string& text, const std::vector<std::string>& words) {
  std::string out = redact_private(text, words);
  // A line break inside a journal text thus cannot start a new line in the report. The cast
  // matters where char is signed: without it the bytes of accented UTF-8 letters would be negative
  // and turn into blanks.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

}  // namespace

// Entries come in the map's key order, not by count: {"a": 2, "b": 5} gives "a 2 · b 5".
std::string join_dot(const std::map<std::string, std::uint64_t>& counts) {
  return joined(counts, kDot, [](const auto& entry) { return fmt::format("{} {}", entry.first, entry.second); });
}

std::optional<double> median_seconds(std::vector<double> seconds) {
  if (seconds.empty()) return std::nullopt;
  // A plain `<` is not a valid ordering for std::sort when a NaN is present; the total order keys
  // are.
  std::sort(seconds.begin(), seconds.end(),
            [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  // With an even number of values this is the upper of the middle two, not their mean: 1, 2, 3, 4
  // gives 3.
  return seconds[seconds.size() / 2];
}

std::string format_seconds(double seconds) {
  std::string text = fmt::format("{:.1f} s", seconds);
  // The number's decimal point is the only dot in the text, so 12.34 gives "12,3 s".
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string date_text(std::uint64_t unix_seconds) {
  // Days to the proleptic Gregorian date, over 400-year eras whose years
  // begin on 1 March.
  const std::uint64_t days = unix_seconds / 86400;
  const std::uint64_t of_day = unix_seconds % 86400;
  // Moves day 0 from 1 January 1970 to 1 March of year 0. With years that begin in March, the leap
  // day is the last day of its year. For 951782400, days is 11016 and z is 730484.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  // Takes out the leap days passed so far in the era, so that dividing by 365 gives the year. In
  // the example doe is 146096, the last day of era 4, and (146096 - 100 + 4 - 1) / 365 gives 399.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five months from March take 153 days. In the example doy is
  // 365, so mp is 11 and the day is 365 - 337 + 1 = 29.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March year before, so they get one more: 399 + 1600 + 1
  // gives 2000, and the example prints as "2000-02-29 00:00".
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", year, month, day, of_day / 3600, of_day % 3600 / 60);
}

// Turns an event into a line of the errors section, or nullopt when it records no problem. Only a
// panic gives a line unconditionally.
std::optional<std::string> format_journal_line(const Event& event) {
  const std::string date = date_text(event_at(event));
  if (const auto* start = std::get_if<StartEvent>(&event)) {
    if (start->unclean) return date + " · la vez anterior Brova se cerró de golpe";
  } else if (const auto* boxed = std::get_if<Box<TaskEvent>>(&event)) {
    const TaskEvent& task = **boxed;
    if (task.result != "done" && task.result != "cancelled")
      return fmt::format("{} · {} · {}", date, task.kind, task.result);
  } else if (const auto* preview = std::get_if<PreviewEvent>(&event)) {
    if (!preview->ok) return date + " · vista previa no disponible";
  } else if (const auto* clip = std::get_if<ClipEvent>(&event)) {
    if (clip->error) return fmt::format("{} · clip · {}", date, *clip->error);
  } else if (const auto* trash = std::get_if<TrashEvent>(&event)) {
    // A trash event is reported only when at least one file could not be deleted; a missing reason
    // shows as "?".
    if (trash->failed >= 1)
      return fmt::format("{} · papelera · {} sin borrar · {}", date, trash->failed, trash->reason.value_or("?"));
  } else if (const auto* panic = std::get_if<PanicEvent>(&event)) {
    return fmt::format("{} · fallo interno en {}: {}", date, panic->location, panic->message);
  }
  return std::nullopt;
}

std::string format_support_report(const SystemFacts& facts, const std::vector<Event>& events) {
  Writer w;
  write_computer(w, facts);
  write_usage(w, events);
  write_recent_tasks(w, events);
  write_recent_errors(w, events);
  return w.take();
}

// Works on its own copy of the events and returns it. Starts and previews pass through unchanged,
// as the report prints none of their text.
std::vector<Event> printable_events(std::vector<Event> events, const std::vector<std::string>& words) {
  auto clean = [&words](std::string& text) { text = printable(text, words); };
  auto clean_optional = [&clean](std::optional<std::string>& text) {
    if (text) clean(*text);
  };
  for (Event& event : events) {
    if (auto* boxed = std::get_if<Box<TaskEvent>>(&event)) {
      TaskEvent& task = **boxed;
      // This list and the next cover the task texts that task_line and input_facts print; a text
      // field newly printed there has to be added here as well.
      for (std::string* text : {&task.kind, &task.via, &task.result, &task.input.container, &task.input.size})
        clean(*text);
      for (auto* text : {&task.encoder, &task.output, &task.input.codec, &task.input.resolution, &task.input.fps,
                         &task.input.duration})
        clean_optional(*text);
    } else if (auto* clip = std::get_if<ClipEvent>(&event)) {
      clean_optional(clip->error);
    } else if (auto* trash = std::get_if<TrashEvent>(&event)) {
      clean_optional(trash->reason);
    } else if (auto* panic = std::get_if<PanicEvent>(&event)) {
      clean(panic->message);
      clean(panic->location);
    }
  }
  return events;
}

// Needs the same care as gather_system_facts: it can wait for encoder detection and the microphone
// count, so it belongs off the main thread.
std::string system_report(const AppHandle& app) {
  const SystemFacts facts = gather_system_facts(app);
  return format_support_report(facts, printable_events(read_journal(), private_words()));
}

}  // namespace brova::support_report
