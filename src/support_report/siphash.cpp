/*
 * Hashes a byte string to 64 bits under a two-word key. The key seeds four state words, whole
 * eight-byte words are absorbed in order, and a last word carries the tail and the length. The
 * template body lives here, so callers can link only the round counts instantiated at the end.
 */
#include "support_report/siphash.h"

#include <bit>

namespace brova::support_report {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t word, int rounds) {
    v3 ^= word;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= word;
  }
};

std::uint64_t load_le(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i)
    word |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return word;
}

}  // namespace

template <int CompressionRounds, int FinalRounds>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) s.absorb(load_le(bytes, at, 8), CompressionRounds);
  // The tail has 0 to 7 bytes, which leaves the top byte free for the length modulo 256: an
  // 11-byte input puts bytes 8 to 10 low and 11 on top.
  s.absorb(load_le(bytes, whole, bytes.size() - whole) | (std::uint64_t(bytes.size() & 0xff) << 56),
           CompressionRounds);
  s.v2 ^= 0xff;
  for (int i = 0; i < FinalRounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template std::uint64_t siphash<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
template std::uint64_t siphash<2, 4>(std::uint64_t, std::uint64_t, std::string_view);

}  // namespace brova::support_report
