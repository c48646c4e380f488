/*
 * Asks Linux about the computer through uname, sysinfo, the environment, os-release and sysfs, and
 * turns the answers into short texts for the report. Small parsers that take plain text
 * (os_pretty_name, locale_name_from, pci_name) are kept apart from the functions that read the
 * system, so they work on any input. Failures do not stop the report: readers return an empty
 * value, 0 or nullopt, and their callers choose the next source or a fixed text. graphics_adapters
 * takes the longest path, from the card folders through PCI ids to names in a pci.ids database.
 */
#include "support_report/machine_facts.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "files/whole_file.h"

namespace fs = std::filesystem;

namespace brova::support_report {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A shell-style value: quotes removed, backslash escapes resolved.
std::string unquote(std::string_view value) {
  // The size check keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    // Backslashes are ordinary characters inside single quotes, as in a shell.
    if (quote == '\'') return std::string(value);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Skips the backslash and keeps the character after it, so \" gives a quote; a backslash at
    // the very end has nothing to escape and stays.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

template <class F>
void for_each_line(std::string_view text, F each) {
  std::size_t begin = 0;
  // `<=` lets the last line through when no newline ends it. Empty text gives one empty line, and
  // text ending in a newline gives an empty last line, so callbacks must accept empty lines.
  while (begin <= text.size()) {
    auto end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    each(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

std::optional<std::string> read_text(const fs::path& path) {
  auto file = files::read_whole_file(path);
  if (file.status != files::ReadStatus::ok) return std::nullopt;
  return std::move(file.bytes);
}

std::string kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return names.release;
}

std::string os_release_name() {
  // The first file that can be read decides, even when it sets no PRETTY_NAME; the second is not
  // consulted then.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
    if (auto text = read_text(path)) return os_pretty_name(*text);
  return {};
}

// "0x10de\n" -> "10de".
std::optional<std::string> pci_id(const fs::path& file) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  std::string_view id = trim(*text);
  if (id.starts_with("0x")) id.remove_prefix(2);
  // Only plain hexadecimal passes, since the id is compared with database text and printed in the
  // report.
  if (id.empty() || id.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return std::nullopt;
  std::string lower(id);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// Vendor and device names of one PCI id pair in a pci.ids database.
std::optional<std::string> pci_name(std::string_view database, std::string_view vendor, std::string_view device) {
  std::optional<std::string> vendor_name;
  std::optional<std::string> found;
  bool past_vendor = false;
  for_each_line(database, [&](std::string_view line) {
    // for_each_line cannot be stopped early, so once the answer is settled the remaining lines are
    // skipped here.
    if (found || past_vendor || line.empty() || line.front() == '#') return;
    if (line.front() != '\t') {
      if (vendor_name) {  // past our vendor's devices
        past_vendor = true;
        return;
      }
      // A vendor line is four id digits, two blanks and the name, which therefore starts at index
      // 6. The comparison is case-sensitive and relies on pci_id having made the ids lower case.
      if (line.size() > 6 && line.substr(0, 4) == vendor && line.substr(4, 2) == "  ")
        vendor_name = std::string(trim(line.substr(6)));
      return;
    }
    // A device line has one tab before the same layout, so its name starts at index 7. Lines with
    // a second tab are subsystems of a device and are passed over.
    if (vendor_name && line.size() > 7 && line[1] != '\t' && line.substr(1, 4) == device &&
        line.substr(5, 2) == "  ")
      found = *vendor_name + " " + std::string(trim(line.substr(7)));
  });
  // A known vendor with an unlisted device still gives the vendor's name, followed by both ids.
  if (!found && vendor_name) return fmt::format("{} ({}:{})", *vendor_name, vendor, device);
  return found;
}

// card0 -> 0; anything but "card" and digits (connectors, render nodes) -> none.
std::optional<unsigned> card_number(const std::string& name) {
  // At most four digits may follow "card", so stoul below cannot overflow.
  if (!name.starts_with("card") || name.size() == 4 || name.size() > 8) return std::nullopt;
  const std::string digits = name.substr(4);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<unsigned>(std::stoul(digits));
}

std::string adapter_name(const fs::path& device, const std::optional<std::string>& database) {
  const auto vendor = pci_id(device / "vendor");
  const auto product = pci_id(device / "device");
  if (vendor && product && database)
    if (auto name = pci_name(*database, *vendor, *product)) return *name;
  std::error_code error;
  // The driver's name is the last part of the link's target; a link that cannot be read gives an
  // empty name.
  const std::string driver = fs::read_symlink(device / "driver", error).filename().string();
  // May be empty when the driver is unknown as well; graphics_adapters leaves such a card out.
  if (!vendor || !product) return driver;
  if (driver.empty()) return fmt::format("{}:{}", *vendor, *product);
  return fmt::format("{} ({}:{})", driver, *vendor, *product);
}

}  // namespace

std::string os_pretty_name(std::string_view os_release_text) {
  std::string name = "Linux";
  for_each_line(os_release_text, [&](std::string_view line) {
    line = trim(line);
    // When the key is repeated, the last assignment wins.
    if (line.starts_with("PRETTY_NAME=")) name = unquote(line.substr(12));
  });
  return name;
}

std::string system_text(std::string_view pretty_name, std::string_view release) {
  return fmt::format("{} · núcleo {}", pretty_name, release);
}

std::string system_text() { return system_text(os_release_name(), kernel_release()); }

std::string locale_name_from(std::string_view value) {
  // Without a dot or an at sign the search gives npos and substr keeps the whole value.
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") return std::string(kPlainLocale);
  if (value.empty()) return "?";
  std::string name;
  for (char c : value) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (c == '_')
      name += '-';
    else if (plain)
      name += c;
    else
      return "?";
  }
  return name;
}

std::string current_locale_name() {
  std::string name(kPlainLocale);
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset, so the next one is tried.
    if (!value || !*value) continue;
    name = locale_name_from(value);
    break;
  }
  // Only a plain locale lets LANGUAGE decide; a "?" from an unusable value is returned here too.
  if (name != kPlainLocale) return name;
  // A plain locale whose language the user chose through LANGUAGE (a colon
  // list; its first entry counts), as the program's own texts follow it.
  if (const char* value = std::getenv("LANGUAGE"); value && *value) {
    std::string_view first(value);
    first = first.substr(0, first.find(':'));
    if (!first.empty()) return locale_name_from(first);
  }
  return name;
}

std::uint64_t installed_memory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes; widening it before the multiplication keeps the
  // product from overflowing where the field is 32 bits wide.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::vector<std::string> graphics_adapters_or_none(std::vector<std::string> adapters) {
  if (adapters.empty()) adapters.emplace_back(kNoGraphicsDevice);
  return adapters;
}

std::vector<std::string> graphics_adapters(const fs::path& drm_root, const std::vector<fs::path>& pci_databases) {
  // Keyed by number, so card2 comes before card10 whatever order the folder lists them in.
  std::map<unsigned, fs::path> cards;
  std::error_code error;
  for (fs::directory_iterator it(drm_root, error), end; !error && it != end; it.increment(error))
    if (auto number = card_number(it->path().filename().string()); number && *number < 16)
      cards.emplace(*number, it->path());

  std::optional<std::string> database;
  for (const auto& path : pci_databases)
    if (!database) database = read_text(path);

  std::vector<std::string> names;
  for (const auto& [number, card] : cards) {
    auto name = adapter_name(card / "device", database);
    // Two identical cards give the same text and are listed once.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace brova::support_report
