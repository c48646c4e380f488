#pragma once
// The embedded page: a table of Brotli-compressed files keyed by request path
// ("/index.html", "/assets/index-<hash>.js"), generated at build time by
// cmake/embed_page.cmake, and the rule by which a page request is answered.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brova::desktop {

struct PageFile {
  std::string_view path;                    // "/index.html"
  std::span<const std::uint8_t> brotli;     // the file, Brotli-compressed
};

struct PageTable {
  std::span<const PageFile> files;
  // "'sha256-<base64 of the built script's digest>'" (53 characters), or empty
  // when the page has no script.
  std::string_view script_hash;
};

// The stored content-security policy (one line, directives in order).
std::string_view production_policy();
// The policy sent with HTML responses: the stored one plus
// "script-src 'self' <script hash>".
std::string page_policy_header(const PageTable& table);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct PageResponse {
  int status = 404;  // 200 or 404
  std::string content_type;
  std::string body;  // decompressed
  Headers headers;   // Content-Security-Policy for HTML
  std::string resolved_path;  // the table key that answered, for logs
};

// Looks the path up (one trailing "/" dropped; then path + ".html",
// path + "/index.html", then "index.html"), decompresses, labels the content
// type and adds the policy to HTML. `log_miss` hears every missed lookup.
PageResponse answer_page_request(const PageTable& table, std::string_view path,
                                 const std::function<void(std::string_view)>& log_miss = {});

// "text/html", "text/css", "text/javascript", ... by extension.
std::string_view content_type_for(std::string_view path);

// The whole Brotli stream decoded, or nothing when it is damaged.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> compressed);

// The page table built into this executable (defined by the generated source
// of the page library the executable links).
const PageTable& embedded_page();

}  // namespace brova::desktop
