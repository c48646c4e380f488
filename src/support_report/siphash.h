#pragma once
// SipHash with a chosen number of compression and finalisation rounds
// (SipHash-1-3 for report identifiers; 2-4 is the reference variant).
#include <cstdint>
#include <string_view>

namespace brova::support_report {

template <int CompressionRounds, int FinalRounds>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return siphash<1, 3>(k0, k1, bytes);
}

}  // namespace brova::support_report
