/*
 * Keeps a mutex-guarded set of canonical path strings and answers whether a requested file is
 * among them. Admission and withdrawal take a path whose last parts may not exist yet, while
 * lookup demands an existing file; both arrive at the same link-free spelling, so an exact match
 * is enough. Paths are resolved on disk before the lock is taken, which keeps slow file systems
 * from blocking other threads.
 */
#include "core/asset_scope.h"

#include <system_error>

namespace brova {
namespace {

namespace fs = std::filesystem;

// Admission form: absolute, links resolved for the part that exists.
std::optional<std::string> admission_key(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved.lexically_normal().string();
}

}  // namespace

bool AssetScope::admit(const fs::path& path) {
  auto key = admission_key(path);
  if (!key) return false;
  std::lock_guard lock(mutex_);
  admitted_.insert(std::move(*key));
  return true;
}

void AssetScope::revoke(const fs::path& path) {
  auto key = admission_key(path);
  if (!key) return;
  std::lock_guard lock(mutex_);
  admitted_.erase(*key);
}

std::optional<fs::path> AssetScope::resolve(const fs::path& path) const {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Fails for a missing file, so a path admitted before it was written resolves to nothing until
  // the file exists.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!admitted_.contains(canonical.string())) return std::nullopt;
  return canonical;
}

bool AssetScope::is_admitted(const fs::path& path) const { return resolve(path).has_value(); }

std::size_t AssetScope::size() const {
  std::lock_guard lock(mutex_);
  return admitted_.size();
}

}  // namespace brova
