#pragma once
// What Linux itself tells about the computer for the support report: the
// distribution and kernel, the locale, the installed memory and the
// graphics adapters. Each query has a fixed answer for when it fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brova::support_report {

// PRETTY_NAME of an os-release text (quotes and escapes removed); "Linux"
// when the text does not set it, as os-release defines.
std::string os_pretty_name(std::string_view os_release_text);

// "{distribution} · núcleo {kernel release}"; an unknown part stays empty.
std::string system_text();
std::string system_text(std::string_view pretty_name, std::string_view kernel_release);

// A locale variable's value as a locale name: "es_ES.UTF-8@euro" gives
// "es-ES"; empty, "C", "POSIX" or anything not made of letters, digits and
// hyphens gives "?".
std::string locale_name_from(std::string_view value);
// From LC_ALL, else LANG.
std::string current_locale_name();

// Installed physical memory in bytes; 0 when unknown.
std::uint64_t installed_memory();

// The names of the DRM graphics devices (card0 … card15 in number order),
// each once: the PCI database's vendor and device names where it has them,
// else the driver and the PCI ids.
std::vector<std::string> graphics_adapters(const std::filesystem::path& drm_root = "/sys/class/drm",
                                           const std::vector<std::filesystem::path>& pci_databases = {
                                               "/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"});

}  // namespace brova::support_report
