#pragma once
// Stripping a panic message of what could name the user: paths become
// "<ruta>", the user's private words "<privado>"; and the short form of a
// source location.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brova::report {

// "path/to/src/report/journal.cpp", 12 -> "src/report/journal.cpp:12".
std::string short_panic_location(std::string_view file, std::uint32_t line);

// The texts that name this user and computer: the user name, the host name
// and the home folder, each when known, UTF-8 and not empty. Read afresh
// at every call.
std::vector<std::string> private_words();

// Paths first (from their start up to a quote, apostrophe, backquote, line
// feed or "»"), then every word of two or more characters, in any letter
// case. Invalid UTF-8 in `text` is read as U+FFFD.
std::string redact_private(std::string_view text, const std::vector<std::string>& words);

}  // namespace brova::report
