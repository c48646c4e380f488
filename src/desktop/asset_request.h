#pragma once
// The pure parts of the asset scheme (brova-asset://localhost/<percent-encoded
// absolute path>): turning a request address into a path, and Range headers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brova::desktop {

inline constexpr std::string_view kAssetScheme = "brova-asset";
inline constexpr std::string_view kAssetOrigin = "brova-asset://localhost";

// Decodes %XX escapes (either case). A malformed escape ("%4", "%zz") or an
// encoded NUL is refused. "+" stays "+".
std::optional<std::string> percent_decode(std::string_view text);

// Encodes every byte outside unreserved ASCII and "/" (the page does the same).
std::string percent_encode_path(std::string_view path);

// The absolute local path a request address names: host "localhost" only, the
// path percent-decoded, query and fragment ignored. Anything else is nothing.
std::optional<std::filesystem::path> asset_path_from_uri(std::string_view uri);

// The asset address of a local path (what the page's file-source conversion makes).
std::string asset_uri_for(const std::filesystem::path& path);

struct ByteRange {
  std::uint64_t first = 0;  // inclusive
  std::uint64_t last = 0;   // inclusive
  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

struct RangeAnswer {
  enum class Kind {
    whole,          // 200 with the whole file (no Range, or one we do not honour)
    partial,        // 206 with `range`
    unsatisfiable,  // 416 with "Content-Range: bytes */size"
  };
  Kind kind = Kind::whole;
  ByteRange range;
  bool operator==(const RangeAnswer&) const = default;
};

// A single "bytes=" range against a file of `size` bytes ("a-b", "a-",
// "-n"); a last position past the end is cut to the end. A header that is not
// one well-formed byte range (several ranges, other units, garbage) is
// ignored: the whole file is sent.
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size);

// "bytes first-last/size"
std::string content_range(const ByteRange& range, std::uint64_t size);

// The media type of a local file by its extension ("video/mp4", ...;
// "application/octet-stream" when unknown).
std::string_view media_type_for(const std::filesystem::path& path);

}  // namespace brova::desktop
