/*
 * Builds clip file names, reads them back, and gathers what is known about a clip file into a
 * record. Names pass through clean_name before clip_file_name adds a fixed-width time stamp, and
 * parse_clip_name relies on that width to split the game's name off again. For the record, the
 * file is opened once, its top-level MP4 boxes are walked to the movie box, and the duration and
 * video format are taken from there. Damaged or unreadable files still give a record, with less in
 * it.
 */
#include "clips/clip_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

#include "files/read_open.h"
#include "files/utf8.h"
#include "locale/locale.h"
#include "platform/read_at.h"
#include "platform/unique_fd.h"

namespace brova::clips {
namespace {

// Counted in code points, not bytes, so the cut never splits a UTF-8 sequence.
constexpr std::size_t kMaxNameChars = 60;
constexpr std::string_view kScreenKey = "clips.name.screen";

// Covers the control characters and the punctuation that Windows forbids in file names.
bool replaced_in_names(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
}

// These are the code points with Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) files::append_utf8(out, c);
  return out;
}

std::string trim(std::string_view text) {
  std::u32string chars = files::decode_utf8_lossy(text);
  auto first = std::find_if_not(chars.begin(), chars.end(), is_white_space);
  // base() turns the reverse position into one past the last non-blank character. For blank text
  // it gives the beginning while `first` is the end, so the comparison below fails and nothing is
  // dereferenced.
  auto last = std::find_if_not(chars.rbegin(), chars.rend(), is_white_space).base();
  return first < last ? encode(std::u32string_view(&*first, static_cast<std::size_t>(last - first))) : "";
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Tells product names that only name an engine or a system. The whole name must match, ignoring
// ASCII case: "Unity" is generic, "Unity Demo" is not.
bool is_generic_product(std::string_view trimmed) {
  static constexpr std::array<std::string_view, 7> kGeneric = {
      "ue4", "ue5", "game", "unity", "unrealgame", "unreal engine", "microsoft\u00ae windows\u00ae operating system"};
  std::string lower = ascii_lower(std::string(trimmed));
  return std::find(kGeneric.begin(), kGeneric.end(), lower) != kGeneric.end();
}

// Reads a big-endian number, the byte order of MP4. There is no bounds check, so callers must
// first make sure that four bytes exist at `at`.
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

std::uint64_t be64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint64_t{be32(bytes, at)} << 32) | be32(bytes, at + 4);
}

// Both members are views into the buffer being parsed, so a box must not outlive that buffer.
struct Box {
  std::string_view type;
  std::span<const std::uint8_t> body;
};

// The boxes of one level, in order, up to the first malformed size.
std::vector<Box> boxes_of(std::span<const std::uint8_t> level) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  while (level.size() - at >= 8) {
    std::size_t left = level.size() - at;
    std::uint64_t size = be32(level, at);
    std::size_t header = 8;
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, making the header
    // 16 bytes long.
    if (size == 1) {
      if (left < 16) break;
      size = be64(level, at + 8);
      header = 16;
    } else if (size == 0) {
      // A size of 0 means that the box runs to the end of its level.
      size = left;
    }
    // The size includes the header. One below the header length would wrap the subtraction that
    // follows, and one above `left` would reach past the level.
    if (size > left || size < header) break;
    auto type = std::string_view(reinterpret_cast<const char*>(level.data() + at + 4), 4);
    boxes.push_back({type, level.subspan(at + header, static_cast<std::size_t>(size) - header)});
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

std::optional<Box> first_box(std::span<const std::uint8_t> level, std::string_view type) {
  for (const Box& box : boxes_of(level))
    if (box.type == type) return box;
  return std::nullopt;
}

// Version 1 stores 64-bit times, which moves the timescale from byte 12 to byte 20 and the
// duration from 16 to 24. The result is in seconds: a duration of 30,500 at a timescale of 1000
// gives 30.5. A zero timescale gives no duration instead of a division by zero.
std::optional<double> mvhd_duration(std::span<const std::uint8_t> body) {
  if (body.empty()) return std::nullopt;
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
  if (body[0] == 1) {
    if (body.size() < 32) return std::nullopt;
    timescale = be32(body, 20);
    duration = be64(body, 24);
  } else {
    if (body.size() < 20) return std::nullopt;
    timescale = be32(body, 12);
    duration = be32(body, 16);
  }
  if (timescale == 0) return std::nullopt;
  return static_cast<double>(duration) / timescale;
}

// Returns the four-character format code of the first video track that has a readable sample
// description. Sound tracks and tracks with missing boxes are passed over, so one damaged track
// does not hide a later good one.
std::optional<std::array<char, 4>> video_entry_of(std::span<const std::uint8_t> moov) {
  for (const Box& trak : boxes_of(moov)) {
    if (trak.type != "trak") continue;
    auto mdia = first_box(trak.body, "mdia");
    if (!mdia) continue;
    auto hdlr = first_box(mdia->body, "hdlr");
    // The handler type sits at byte 8, after 4 bytes of version and flags and 4 more bytes.
    if (!hdlr || hdlr->body.size() < 12 ||
        std::string_view(reinterpret_cast<const char*>(hdlr->body.data() + 8), 4) != "vide")
      continue;
    auto minf = first_box(mdia->body, "minf");
    auto stbl = minf ? first_box(minf->body, "stbl") : std::nullopt;
    auto stsd = stbl ? first_box(stbl->body, "stsd") : std::nullopt;
    // Version and flags, the entry count and the first entry's size take 12 bytes; the format code
    // is the next 4.
    if (!stsd || stsd->body.size() < 16) continue;
    std::array<char, 4> entry{};
    std::copy_n(reinterpret_cast<const char*>(stsd->body.data() + 12), 4, entry.begin());
    return entry;
  }
  return std::nullopt;
}

// `steps` is the number of parts per unit: with 10, 12.34 becomes 12.3.
double round_to(double value, double steps) { return std::round(value * steps) / steps; }

}  // namespace

// Forbidden characters become blanks instead of vanishing, so "A:B" turns into "A B" and the words
// stay apart.
std::string sanitize_file_name(std::string_view text) {
  std::u32string chars = files::decode_utf8_lossy(text);
  for (char32_t& c : chars)
    if (replaced_in_names(c)) c = U' ';
  return encode(chars);
}

// Blanks are held back until another character follows, which collapses runs and drops blanks at
// both ends: " Foo:  Bar. " becomes "Foo Bar". The result can be empty, and callers have to handle
// that.
std::string clean_name(std::string_view text) {
  std::u32string chars = files::decode_utf8_lossy(sanitize_file_name(text));
  std::u32string joined;
  bool pending_blank = false;
  for (char32_t c : chars) {
    if (is_white_space(c)) {
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined += U' ';
    pending_blank = false;
    joined += c;
  }
  // The cut comes before the trailing stops and blanks are removed, because it can itself leave
  // one at the end.
  if (joined.size() > kMaxNameChars) joined.resize(kMaxNameChars);
  while (!joined.empty() && (joined.back() == U'.' || joined.back() == U' ')) joined.pop_back();
  return encode(joined);
}

// Tries the product name, then the window title, then the executable's name, and takes the first
// that is not empty after cleaning. Generic product names are skipped. The result is empty when
// all three give nothing.
std::string game_name(const std::optional<std::string>& product_name, std::string_view window_title,
                      std::string_view executable_stem) {
  if (product_name) {
    std::string trimmed = trim(*product_name);
    if (!trimmed.empty() && !is_generic_product(trimmed)) {
      if (auto cleaned = clean_name(trimmed); !cleaned.empty()) return cleaned;
    }
  }
  if (auto cleaned = clean_name(trim(window_title)); !cleaned.empty()) return cleaned;
  return clean_name(trim(executable_stem));
}

LocalTime local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The C library counts years from 1900 and months from 0.
  return {static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint16_t>(local.tm_mon + 1),
          static_cast<std::uint16_t>(local.tm_mday),        static_cast<std::uint16_t>(local.tm_hour),
          static_cast<std::uint16_t>(local.tm_min),         static_cast<std::uint16_t>(local.tm_sec)};
}

// The stamp is 19 characters for a four-digit year: 10 for the date, a blank and 8 for the time.
// parse_clip_name checks that exact layout, so the two must change together. An empty name leaves
// the stamp alone, without a leading blank.
std::string clip_file_name(std::string_view name, const LocalTime& t) {
  std::string cleaned = clean_name(name);
  std::string when =
      fmt::format("{:04}-{:02}-{:02} {:02}-{:02}-{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return cleaned.empty() ? fmt::format("{}.mp4", when) : fmt::format("{} {}.mp4", cleaned, when);
}

// Both languages are returned so that a clip named under one is still recognised after the user
// switches to the other.
std::pair<std::string, std::string> screen_name() {
  return {tr_or_key(LocaleLanguage::spanish, kScreenKey), tr_or_key(LocaleLanguage::english, kScreenKey)};
}

std::string native_screen_name() { return tr_or_key(native_language(), kScreenKey); }

// Returns the game's name from a clip's file name, or nothing when the name does not have the
// expected form. The extension must be lower-case here, unlike in the listing's check.
std::optional<std::string> parse_clip_name(std::string_view file_name, std::span<const std::string> screen_names) {
  if (!file_name.ends_with(".mp4")) return std::nullopt;
  std::string_view stem = file_name.substr(0, file_name.size() - 4);
  if (stem.empty()) return std::nullopt;
  if (stem.ends_with(')')) {
    if (auto open = stem.rfind(" ("); open != std::string_view::npos) {
      if (open == 0) return std::nullopt;
      // Drops a bracketed ending such as " (2)", so that the stamp is again the last part of the
      // stem.
      stem = stem.substr(0, open);
    }
  }
  constexpr std::size_t kStampBytes = 19;
  if (stem.size() < kStampBytes) return std::nullopt;
  std::string_view stamp = stem.substr(stem.size() - kStampBytes);
  for (std::size_t i = 0; i < kStampBytes; ++i) {
    char c = stamp[i];
    // Hyphens belong at 4, 7, 13 and 16 and a blank at 10; the rest must be digits. Only the
    // layout is checked, so a month of 99 would pass.
    bool ok = (i == 4 || i == 7 || i == 13 || i == 16) ? c == '-' : i == 10 ? c == ' ' : (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  std::u32string name = files::decode_utf8_lossy(stem.substr(0, stem.size() - kStampBytes));
  while (!name.empty() && is_white_space(name.back())) name.pop_back();
  if (name.empty()) return std::nullopt;
  std::string text = encode(name);
  // The screen's own name stands for a recording without a game, so it is not returned as one.
  if (std::find(screen_names.begin(), screen_names.end(), text) != screen_names.end()) return std::nullopt;
  return text;
}

namespace {

// A clip opened for reading: never through a link, never waiting on a pipe
// or a device; regular files only.
struct OpenClip {
  platform::UniqueFd fd;
  struct stat info {};
};

// Descriptor and status stay together, so clip_record needs a single open for the size, the time
// and the MP4 facts.
std::optional<OpenClip> open_clip(const std::filesystem::path& path) {
  auto file = files::open_regular_unlinked(path);
  if (!file) return std::nullopt;
  return OpenClip{std::move(file->fd), file->status};
}

// Reads only the headers of top-level boxes and skips their contents until the movie box, so a
// large clip costs few reads. A failed read is an error, whereas a malformed size or a missing
// movie box gives empty facts.
Result<Mp4Facts> read_mp4_facts(const OpenClip& clip) {
  const auto file_size = static_cast<std::uint64_t>(clip.info.st_size);
  auto read_exact = [&](std::uint64_t at, std::uint8_t* into, std::size_t count) {
    return platform::read_all_at(clip.fd.get(), into, count, static_cast<off_t>(at));
  };

  std::uint64_t offset = 0;
  // Each box must lie wholly inside the file: an offset plus a size past the
  // end ends the walk, so no crafted size can make it loop or wrap around.
  while (file_size - offset >= 8) {
    std::array<std::uint8_t, 16> header{};
    if (!read_exact(offset, header.data(), 8)) return err(std::string("no se pudo leer"));
    std::uint64_t size = be32(header, 0);
    std::uint64_t header_size = 8;
    if (size == 1) {
      if (file_size - offset < 16 || !read_exact(offset + 8, header.data() + 8, 8))
        return err(std::string("no se pudo leer"));
      // The 64-bit size replaces the marker value 1 and counts all 16 header bytes.
      size = be64(header, 8);
      header_size = 16;
      if (size < 16) break;
    } else if (size == 0) {
      size = file_size - offset;
    } else if (size < 8) {
      break;
    }
    if (size > file_size - offset) break;
    auto type = std::string_view(reinterpret_cast<const char*>(header.data() + 4), 4);
    if (type == "moov") {
      // The limit bounds the memory taken for a huge movie box. If it cuts the box short, boxes_of
      // stops at the child that no longer fits and the facts come from the children before it.
      auto body_size = static_cast<std::size_t>(std::min(size - header_size, kMoovReadLimit));
      std::vector<std::uint8_t> body(body_size);
      if (!read_exact(offset + header_size, body.data(), body_size)) return err(std::string("no se pudo leer"));
      return read_moov_facts(body);
    }
    // The size was checked against the bytes left, so the offset never passes the file's end and
    // the unsigned subtraction in the loop condition cannot wrap.
    offset += size;
  }
  return Mp4Facts{};
}

}  // namespace

Result<Mp4Facts> read_mp4_facts(const std::filesystem::path& path) {
  auto clip = open_clip(path);
  if (!clip) return err(std::string("no se pudo abrir"));
  return read_mp4_facts(*clip);
}

// The two facts are found independently, so a missing duration does not discard the video format,
// nor the reverse.
Mp4Facts read_moov_facts(std::span<const std::uint8_t> moov_body) {
  Mp4Facts facts;
  if (auto mvhd = first_box(moov_body, "mvhd")) facts.duration = mvhd_duration(mvhd->body);
  facts.video_entry = video_entry_of(moov_body);
  return facts;
}

// Does not fail: when the file cannot be opened, the size, time, duration and format keep their
// defaults, while the name, path and game are still filled in.
ClipRecord clip_record(const std::filesystem::path& path) {
  ClipRecord record;
  if (auto clip = open_clip(path)) {
    record.size_bytes = static_cast<std::uint64_t>(clip->info.st_size);
    // A write time before 1970 is negative and would become a huge number when cast, so it is
    // stored as 0.
    record.created_at = clip->info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(clip->info.st_mtim.tv_sec) : 0;
    if (auto facts = read_mp4_facts(*clip)) {
      // Kept to tenths of a second, so 30.46 becomes 30.5; an unknown duration is stored as 0.
      record.duration_s = facts->duration ? round_to(*facts->duration, 10) : 0;
      if (facts->video_entry) {
        std::string_view entry(facts->video_entry->data(), 4);
        // MP4 uses either of these two codes for HEVC video.
        record.hevc = entry == "hvc1" || entry == "hev1";
      }
    }
  }
  record.name = files::lossy_utf8(path.filename().string());
  record.path = files::lossy_utf8(path.string());
  auto [spanish, english] = screen_name();
  std::array<std::string, 2> screens = {spanish, english};
  record.game = parse_clip_name(record.name, screens);
  return record;
}

json::Value clip_record_json(const ClipRecord& record) {
  // JSON has no notation for infinity or not-a-number, so such a duration is written as null.
  json::Value duration = std::isfinite(record.duration_s) ? json::Value(record.duration_s) : json::Value(nullptr);
  return json::Value::object({
      {"path", record.path},
      {"name", record.name},
      {"game", record.game},
      {"created_at", record.created_at},
      {"duration_s", std::move(duration)},
      {"size_bytes", record.size_bytes},
      {"hevc", record.hevc},
  });
}

}  // namespace brova::clips
