// SipHash against the reference vectors of the algorithm's paper.
#include "core/siphash.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace brova {
namespace {

std::string bytes_up_to(int n) {
  std::string s;
  // Appends byte by byte because the message starts with the byte 0, which would end a C string
  // literal. For n = 3 the result is the bytes 00 01 02.
  for (int i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

TEST(SipHash, ReferenceVectorsOfTheTwoFourVariant) {
  // Key 00..0f, message 00..n-1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // The lengths lie around the algorithm's 8-byte words: 0 has no message bytes, 7 and 15 leave a
  // tail of seven, and 8 fills exactly one word.
  const std::pair<int, std::uint64_t> vectors[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL}};
  for (auto [length, expected] : vectors) {
    SipHasher24 whole(k0, k1);
    whole.write(bytes_up_to(length));
    EXPECT_EQ(whole.finish(), expected) << length;
    // Fed in pieces, the result is the same.
    SipHasher24 pieces(k0, k1);
    const std::string message = bytes_up_to(length);
    // Three does not divide eight, so pieces straddle word boundaries. Length 8 is written as 3, 3
    // and 2 bytes, as substr stops at the end; length 0 writes nothing.
    for (std::size_t i = 0; i < message.size(); i += 3) pieces.write(std::string_view(message).substr(i, 3));
    EXPECT_EQ(pieces.finish(), expected) << length;
  }
}

TEST(SipHash, OneThreeVariantOfAWholeMessageMatchesTheIncrementalHasher) {
  const std::string message = bytes_up_to(20);
  SipHasher13 hasher(1, 2);
  hasher.write(std::string_view(message).substr(0, 5));
  hasher.write(std::string_view(message).substr(5));
  EXPECT_EQ(siphash13(1, 2, message), hasher.finish());
  // Same key and message, so only the number of rounds can make the results differ.
  SipHasher24 other(1, 2);
  other.write(message);
  EXPECT_NE(siphash13(1, 2, message), other.finish());
}

}  // namespace
}  // namespace brova
