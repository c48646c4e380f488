#pragma once
// Text rules for paths that do not touch the file system: when two paths are
// the same, file names split into stem and extension, extensions for
// comparison, and which paths count as absolute.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brova::files {

// The components of a path as the same-path rule sees them: "/" and "\" both
// separate, doubled and trailing separators and "." components (other than a
// leading one) vanish. A rooted path starts with the component "/".
// "/v//a\\b/./c/" -> {"/", "v", "a", "b", "c"}.
std::vector<std::string_view> path_components(std::string_view path);

// Equal component by component (letter case counts).
bool same_path(std::string_view a, std::string_view b);

// The last component of a path ("/" separates; trailing separators and "."
// are ignored); none for "", "/", "." and "..".
std::optional<std::string_view> file_name(std::string_view path);

// A file name split at its last dot. A name whose only dot is its first
// character has no extension (".hidden"); a name ending with a dot has an
// empty one ("a." -> "a" and ""); ".." has none.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};
NameParts split_file_name(std::string_view name);

// The extension of the path's file name in lower case, without the dot;
// empty when there is none. Invalid UTF-8 becomes U+FFFD; lower-casing
// follows Unicode (not only ASCII).
std::string lower_extension(std::string_view path);

// This platform's rule: the path begins with "/".
bool is_absolute_path(std::string_view path);

// The Windows rule, for values that keep Windows paths: a drive letter, a
// colon and a separator ("C:\v", "c:/v"), or a UNC or device path (two
// separators first: "\\server\share", "\\?\C:\v", "\\.\pipe\x").
// "C:v", "C:" and "\v" are not absolute.
bool is_windows_absolute_path(std::string_view path);

}  // namespace brova::files
