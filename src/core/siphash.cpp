/*
 * Computes SipHash over a message that arrives in pieces of any size. Bytes gather in an
 * eight-byte tail, and each full tail is mixed into the four state words as one little-endian
 * number. How the message is split between writes therefore does not change the result, which
 * finish derives from the leftover bytes and the total length.
 */
#include "core/siphash.h"

#include <bit>

namespace brova {
namespace {

struct State {
  // References, so the rounds change the hasher's own words and see an XOR made after the State
  // was built.
  std::uint64_t& v0;
  std::uint64_t& v1;
  std::uint64_t& v2;
  std::uint64_t& v3;

  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
};

// The first byte is the lowest: bytes 01 02 give 0x0201. With n = 0 the result is 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return word;
}

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::compress(std::uint64_t word) {
  State s{v0_, v1_, v2_, v3_};
  v3_ ^= word;
  for (int i = 0; i < C; ++i) s.round();
  v0_ ^= word;
}

template <int C, int D>
void SipHasher<C, D>::write(std::string_view bytes) {
  length_ += bytes.size();
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n > 0) {
    tail_[tail_size_++] = *p++;
    --n;
    if (tail_size_ == 8) {
      compress(load_le(tail_.data(), 8));
      tail_size_ = 0;
    }
  }
}

template <int C, int D>
void SipHasher<C, D>::write_u64(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  write(std::string_view(bytes, 8));
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  // Working on a copy leaves the hasher unchanged, so more can be written afterwards.
  SipHasher copy = *this;
  // The top byte is the length modulo 256. The tail holds at most 7 bytes here, so the two never
  // overlap: after 10 bytes, two remain and the top byte is 0x0A.
  const std::uint64_t last = (copy.length_ << 56) | load_le(copy.tail_.data(), copy.tail_size_);
  copy.compress(last);
  copy.v2_ ^= 0xFF;
  State s{copy.v0_, copy.v1_, copy.v2_, copy.v3_};
  for (int i = 0; i < D; ++i) s.round();
  return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
}

// The template bodies live in this file, so another pair of round counts needs its own line here
// to link.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

}  // namespace brova
