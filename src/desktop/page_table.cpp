/*
 * Answers page requests from a table of compressed files held in memory. A request path is
 * normalised, tried under several names in turn, and the first entry that both exists and decodes
 * becomes the response, with a content type taken from its extension and, for HTML, the security
 * policy header. A damaged entry is treated like a missing one, so the search moves on.
 */
#include "desktop/page_table.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace brova::desktop {
namespace {

// A linear scan in which the first match wins; the result points into the table's own storage.
const PageFile* find_file(const PageTable& table, std::string_view key) {
  for (const auto& file : table.files)
    if (file.path == key) return &file;
  return nullptr;
}

std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension, while
  // "/a/b.min.js" gives ".js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

}  // namespace

std::string_view production_policy() {
  // Pictures from the page and data: URLs, media and fetches only from the
  // asset scheme; commands travel over the script message handler, which
  // needs no source here.
  return "default-src 'self'; img-src 'self' data:; media-src brova-asset://localhost; "
         "connect-src brova-asset://localhost";
}

std::string page_policy_header(const PageTable& table) {
  std::string header(production_policy());
  header += "; script-src 'self'";
  if (!table.script_hash.empty()) {
    header += ' ';
    header += table.script_hash;
  }
  return header;
}

// The comparison is exact, case included, so "/A.PNG" gets the octet-stream default.
std::string_view content_type_for(std::string_view path) {
  std::string_view ext = extension_of(path);
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".css") return "text/css";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".ico") return "image/vnd.microsoft.icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  constexpr std::size_t kWindow = 4096;
  std::array<std::uint8_t, kWindow> chunk{};
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  while (true) {
    // Feed at most one window of input at a time.
    std::size_t feed = std::min(avail_in, kWindow);
    std::size_t feed_left = feed;
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    // The decoder moves next_in forward itself and leaves in feed_left what it did not take; the
    // output chunk is reused from its start each round.
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &feed_left, &next_in,
                                                               &avail_out, &next_out, nullptr);
    // Only consumed bytes count: with 5000 left, 4096 fed and 96 untaken, 1000 remain.
    avail_in -= feed - feed_left;
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;  // trailing bytes after the stream
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Wanting more when nothing is left means the stream was cut short, as with empty input. A
    // full output chunk or remaining input just takes another round.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0) return std::nullopt;
  }
}

PageResponse answer_page_request(const PageTable& table, std::string_view path,
                                 const std::function<void(std::string_view)>& log_miss) {
  std::string key(path);
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  // For the root the third candidate is then "/index.html" and not "//index.html".
  if (key == "/") key.clear();

  // "/clips/" tries "/clips", "/clips.html", "/clips/index.html" and then the start page, so an
  // unknown path is still answered with status 200.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const PageFile* file = find_file(table, candidate);
    std::optional<std::string> body;
    if (file) body = brotli_decode(file->brotli);
    if (!body) {
      if (log_miss) log_miss(candidate);
      continue;
    }
    PageResponse response;
    response.status = 200;
    // Typed by the entry that answered, not by the path requested: "/clips" served from
    // "/clips.html" is HTML.
    response.content_type = std::string(content_type_for(candidate));
    response.body = std::move(*body);
    response.resolved_path = candidate;
    if (response.content_type == "text/html")
      response.headers.emplace_back("Content-Security-Policy", page_policy_header(table));
    return response;
  }
  // Reached only when the start page itself is missing or damaged.
  return PageResponse{};
}

}  // namespace brova::desktop
