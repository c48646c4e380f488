#pragma once
// Whole-file reads and durable whole-file writes, for the small files the
// program keeps (settings, journal) and for copies that must be on disk
// before they take an older file's place.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace brova::files {

enum class ReadStatus { ok, missing, failed };

struct FileBytes {
  ReadStatus status = ReadStatus::failed;
  std::string bytes;  // empty unless ok
};

// All bytes of `path`; `missing` when nothing is there, `failed` when it
// exists but cannot be opened or read. Only a regular file is read: a link,
// a FIFO or a device at the path is `failed`, and opening never blocks.
FileBytes read_whole_file(const std::filesystem::path& path);

// Like read_whole_file, but at most the last `max_bytes` of a longer file,
// starting after its first line feed in that range (no partial first line).
FileBytes read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

// Writes every byte to `fd`, retrying after signals. 0, or the errno of the
// failed write.
int write_all(int fd, std::string_view bytes);

enum class IfExists { replace, refuse };

// Makes `bytes` the whole content of `path` and flushes them to disk before
// returning, so that a rename over an older file never exposes a partial
// one. A new file gets `mode`; with `refuse` an existing file is left alone
// (EEXIST). 0, or the errno of the failed step. A failure may leave a
// partial file; the caller decides what becomes of it.
int write_file_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                      IfExists if_exists = IfExists::replace);

// Makes `bytes` the content of `path` as one step: written and flushed to a
// new private temporary file of a unique name beside it (never following a
// link), then renamed over `path`. The file gets `mode`. 0, or the errno of
// the failed step; on failure `path` is untouched and no temporary is left.
int replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Whether `name` is one of replace_file_atomically's temporaries for `file_name`.
bool is_replacement_temp(std::string_view name, std::string_view file_name);

// Flushes a folder's entries (a file renamed into it) to disk. Best effort.
void sync_folder(const std::filesystem::path& folder);

}  // namespace brova::files
