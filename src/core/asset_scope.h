#pragma once
// The files the page may load through the asset scheme. A file is admitted by
// the native side (opening or preparing a file for playback) and matched by
// its exact canonical path: no folders, no prefixes, no patterns. Kept as
// managed state of the App (`app.manage(std::make_shared<AssetScope>())`) and
// read by the desktop shell's asset scheme on any thread.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace brova {

class AssetScope {
 public:
  // Admits `path` (absolute; resolved through links as far as it exists, so a
  // file that is still being written may be admitted). Returns false for a
  // relative or empty path, which is never admitted.
  bool admit(const std::filesystem::path& path);

  // Withdraws an earlier admission (same resolution as admit). No-op when the
  // path was not admitted.
  void revoke(const std::filesystem::path& path);

  // Whether the existing file at `path` is admitted: `path` must be absolute
  // and its canonical form must equal an admitted path.
  bool is_admitted(const std::filesystem::path& path) const;

  // The canonical path of an admitted existing file, or nothing. The asset
  // scheme opens this path, not the requested one.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> admitted_;
};

}  // namespace brova
