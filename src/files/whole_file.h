#pragma once
// Whole-file reads and durable whole-file writes, for the small files the
// program keeps (settings, journal) and for copies that must be on disk
// before they take an older file's place.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace brova::files {

enum class ReadStatus { ok, missing, failed };

struct FileBytes {
  ReadStatus status = ReadStatus::failed;
  std::string bytes;  // empty unless ok
};

// All bytes of `path`; `missing` when nothing is there, `failed` when it
// exists but cannot be opened or read.
FileBytes read_whole_file(const std::filesystem::path& path);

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

// Flushes a folder's entries (a file renamed into it) to disk. Best effort.
void sync_folder(const std::filesystem::path& folder);

}  // namespace brova::files
