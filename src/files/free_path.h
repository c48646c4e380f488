#pragma once
// Free output names and the own-temporary-file test. Two writers may pick
// the same free name at once; only the move decides, so every finished file
// goes into place through `TempOutput::place` (files/temp_output.h).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace brova::files {

// The mark of the program's own temporary files.
inline constexpr std::string_view kTempMarker = ".brova-tmp";

// The longest file name, in bytes, that Linux file systems hold.
inline constexpr std::size_t kMaxNameBytes = 255;

// `stem` followed by `tail`, the stem shortened (never inside a UTF-8
// character; a byte that is not UTF-8 counts as one) so that the name fits
// kMaxNameBytes where it can.
std::string fitted_name(std::string_view stem, std::string_view tail);

// A temporary's file name: `stem`, the marker, and "." with `rest` unless
// `rest` is empty. The stem is shortened (never inside a UTF-8 character)
// so that the name fits kMaxNameBytes: a long output name never makes its
// temporaries impossible.
std::string temp_name(std::string_view stem, std::string_view rest);
// The same with a leading dot (the dot counts against the room): a private
// work folder stays out of sight in file dialogs and file managers while a
// job runs in it.
std::string hidden_temp_name(std::string_view stem, std::string_view rest);

// The one test that recognises the program's own temporary files: an
// absolute path whose file name (any bytes) holds ".brova-tmp." or ends
// with ".brova-tmp" (letter case exact). Folders above the name do not count.
bool is_own_temp(const std::filesystem::path& path);
// The same test on a file name alone.
bool is_own_temp_name(std::string_view name);

// `path` when nothing exists there (a dangling link counts as something),
// else the first of "stem (2).ext", "stem (3).ext", ... that is free.
std::filesystem::path free_path(const std::filesystem::path& path);

// `path` with its file name replaced by "stem (n).ext"; n >= 2. The stem
// is shortened where the numbered name would not fit kMaxNameBytes.
std::filesystem::path numbered_path(const std::filesystem::path& path, unsigned long long n);

// The first free name at or after number `n` (1 is `wanted` itself); `n` is
// left at the number of the name returned.
std::filesystem::path free_path_from(const std::filesystem::path& wanted, unsigned long long& n);

}  // namespace brova::files
