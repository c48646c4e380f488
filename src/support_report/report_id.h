#pragma once
// The support-report identifier: 8 lower-case hexadecimal digits kept in the
// settings (report.id), made on the first report and anew on request.
#include <cstdint>
#include <optional>
#include <string>

#include "settings/settings_store.h"

namespace brova::support_report {

// The low 32 bits of `hash` as 8 lower-case hexadecimal digits.
std::string report_id_text(std::uint64_t hash);

// A new identifier: SipHash-1-3 of the current Unix second under this
// thread's random key, whose first half then moves on by one, so two
// identifiers made on one thread never share a key.
std::string make_report_id();

// The stored identifier, or a new one stored and returned when none is.
std::string ensure_report_id(SettingsStore& store);

// A new identifier, made current and returned whatever the settings held.
// A settings file that could not be written changes nothing for the caller
// (the store keeps its notice); it is written to the log.
std::string report_new_id(SettingsStore& store);

}  // namespace brova::support_report
