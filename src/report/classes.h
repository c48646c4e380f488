#pragma once
// The class tables through which the journal describes files without
// naming them. Each returns one of its fixed texts.
#include <cstdint>
#include <string>

namespace brova::report {

std::string size_class(std::uint64_t bytes);
// Classed by the smaller side, so portrait and landscape agree.
std::string resolution_class(std::uint32_t width, std::uint32_t height);
std::string fps_class(double fps);
std::string duration_class(double seconds);

}  // namespace brova::report
