/*
 * Makes the short identifier of a support report and keeps it in the settings. ensure_report_id
 * reuses the stored one and report_new_id replaces it; both get new ones from make_report_id, a
 * keyed hash of the clock, and save them through store_id.
 */
#include "support_report/report_id.h"

#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "core/siphash.h"

namespace brova::support_report {
namespace {

struct Key {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

Key random_key() {
  Key key;
  // A failed or short read is not used; the whole key is then drawn again below.
  if (::getrandom(&key, sizeof key, 0) == static_cast<ssize_t>(sizeof key)) return key;
  std::random_device device;  // the same kernel source, reached another way
  auto word = [&device] { return (std::uint64_t(device()) << 32) | device(); };
  return {word(), word()};
}

std::uint64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 counts as 0 instead of wrapping to a huge value.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string little_endian_bytes(std::uint64_t value) {
  std::string bytes(8, '\0');
  // Lowest byte first on any processor: 0x0102 gives 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

bool store_id(SettingsStore& store, const std::string& id) {
  // Read, change and save under one hold, so a settings change made by
  // another thread between the two is not undone.
  return store.update_settings([&id](Settings& settings) { settings.report.id = id; });
}

}  // namespace

std::string report_id_text(std::uint64_t hash) { return fmt::format("{:08x}", hash & 0xffffffffULL); }

std::string make_report_id() {
  thread_local Key key = random_key();
  const std::uint64_t hash = siphash13(key.k0, key.k1, little_endian_bytes(unix_seconds()));
  // Gives two identifiers made within the same second different keys.
  key.k0 += 1;  // unsigned: wraps
  return report_id_text(hash);
}

std::string ensure_report_id(SettingsStore& store) {
  auto stored = store.settings_snapshot().report.id;
  if (!stored.empty()) return stored;
  auto id = make_report_id();
  // The result is ignored: the caller gets the identifier even when saving fails.
  store_id(store, id);
  return id;
}

std::string report_new_id(SettingsStore& store) {
  auto id = make_report_id();
  if (!store_id(store, id)) std::fputs("[brova] no se pudo guardar el nuevo identificador del informe\n", stderr);
  return id;
}

}  // namespace brova::support_report
