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

// The locale without a language of its own ("C", "POSIX", or none set).
inline constexpr std::string_view kPlainLocale = "C";

// A locale variable's value as a locale name: "es_ES.UTF-8@euro" gives
// "es-ES", "C.UTF-8" and "POSIX" give "C"; empty or anything not made of
// letters, digits and hyphens gives "?".
std::string locale_name_from(std::string_view value);
// From the first of LC_ALL, LC_MESSAGES and LANG that is set; a plain locale
// ("C", or none set) gives the first entry of LANGUAGE when that is set,
// since the program's own language follows it; else "C".
std::string current_locale_name();

// Installed physical memory in bytes; 0 when unknown.
std::uint64_t installed_memory();

// The names of the DRM graphics devices (card0 … card15 in number order),
// each once: the PCI database's vendor and device names where it has them,
// else the driver and the PCI ids.
std::vector<std::string> graphics_adapters(const std::filesystem::path& drm_root = "/sys/class/drm",
                                           const std::vector<std::filesystem::path>& pci_databases = {
                                               "/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"});

// What the report names when the computer has no graphics device: the
// window is then drawn by the processor.
inline constexpr std::string_view kNoGraphicsDevice = "ninguna (dibujo por software)";

// The adapters, or kNoGraphicsDevice alone when there are none.
std::vector<std::string> graphics_adapters_or_none(std::vector<std::string> adapters);

}  // namespace brova::support_report
