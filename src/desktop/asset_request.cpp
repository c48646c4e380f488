/*
 * Translates between asset URIs and absolute file paths, and works out which bytes and which media
 * type answer a request. It is pure text and number work: no file is touched, and the caller
 * supplies the file size. Malformed URIs yield nothing, whereas a range header that can't be
 * understood falls back to the whole file.
 */
#include "desktop/asset_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/hex_digit.h"

namespace brova::desktop {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only, no sign, no overflow.
std::optional<std::uint64_t> read_position(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An end short of the text means stray characters, as in "12x"; ec reports a missing digit or a
  // number beyond 64 bits.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: for "%4" the size is 2, and 0 + 2 >= 2 refuses it.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_digit(text[i + 1]);
    int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is "/".
    char decoded = static_cast<char>(high * 16 + low);
    // A NUL byte would end the path early once it is passed on as a C string.
    if (decoded == '\0') return std::nullopt;
    out.push_back(decoded);
    i += 2;
  }
  return out;
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned, so that bytes above 127 shift to an index from 0 to 15. Encoding goes byte by byte:
  // a UTF-8 "é" becomes "%C3%A9".
  for (unsigned char c : path) {
    if (is_unreserved(c) || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::filesystem::path> asset_path_from_uri(std::string_view uri) {
  constexpr std::string_view kPrefix = "brova-asset://localhost/";
  if (!uri.starts_with(kPrefix)) return std::nullopt;
  std::string_view encoded = uri.substr(kPrefix.size() - 1);  // keep the leading "/"
  // Cut before decoding, so that an encoded "%3F" or "%23" stays part of the file name.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto decoded = percent_decode(encoded);
  if (!decoded) return std::nullopt;
  // "localhost/" + "/abs/path" and "localhost" + "/abs/path" both name /abs/path.
  std::string_view path = *decoded;
  while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.remove_prefix(1);
  if (path.empty() || path.front() != '/') return std::nullopt;
  return std::filesystem::path(std::string(path));
}

std::string asset_uri_for(const std::filesystem::path& path) {
  return std::string(kAssetOrigin) + percent_encode_path(path.string());
}

// Both ends of a partial answer are inclusive. Syntax errors give the whole file; unsatisfiable is
// kept for well-formed ranges that cover no byte of it.
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeAnswer whole;
  if (!header) return whole;
  std::string_view text = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (!text.starts_with(kUnit)) return whole;
  text = trim(text.substr(kUnit.size()));
  if (text.find(',') != std::string_view::npos) return whole;  // several ranges: send it all
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim(text.substr(0, dash));
  std::string_view last_text = trim(text.substr(dash + 1));

  RangeAnswer unsatisfiable{RangeAnswer::Kind::unsatisfiable, {}};
  if (first_text.empty()) {
    // Suffix range: the last n bytes.
    auto count = read_position(last_text);
    if (!count) return whole;
    if (*count == 0 || size == 0) return unsatisfiable;
    // A suffix longer than the file means all of it: "-500" gives 500 to 999 for 1000 bytes, but 0
    // to 199 for 200 bytes.
    std::uint64_t n = std::min(*count, size);
    return {RangeAnswer::Kind::partial, {size - n, size - 1}};
  }
  auto first = read_position(first_text);
  if (!first) return whole;
  // Guards the subtraction against wrapping around for an empty file; the check against size below
  // then refuses any start.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto asked = read_position(last_text);
    // An end before the start, as in "9-3", counts as malformed and not as unsatisfiable.
    if (!asked || *asked < *first) return whole;
    // An end past the file is pulled back: "900-5000" of 1000 bytes gives 900 to 999.
    last = std::min(*asked, last);
  }
  if (*first >= size) return unsatisfiable;
  return {RangeAnswer::Kind::partial, {*first, last}};
}

// The first 100 bytes of 1000 read "bytes 0-99/1000".
std::string content_range(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(size);
}

// Judges by the last extension alone, in either case, and never by the content: "a.b.MP4" is
// video/mp4.
std::string_view media_type_for(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // std::tolower is undefined for negative values other than EOF, hence the step through unsigned
  // char.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".mp4", "video/mp4"},       {".m4v", "video/mp4"},        {".mov", "video/quicktime"},
      {".webm", "video/webm"},     {".mkv", "video/x-matroska"}, {".ts", "video/mp2t"},
      {".m4a", "audio/mp4"},       {".mp3", "audio/mpeg"},       {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},       {".opus", "audio/ogg"},       {".flac", "audio/flac"},
      {".aac", "audio/aac"},       {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".png", "image/png"},       {".json", "application/json"}};
  for (const auto& entry : kTypes)
    if (entry.ext == ext) return entry.type;
  // Also reached when the name has no extension.
  return "application/octet-stream";
}

}  // namespace brova::desktop
