#pragma once
// SipHash with C compression and D finalisation rounds, fed incrementally.
// SipHash-1-3 names audio renditions (both keys zero, so a file version gets
// the same name in every run) and makes report identifiers; 2-4 is the
// reference variant.
#include <array>
#include <cstdint>
#include <string_view>

namespace brova {

template <int C, int D>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::string_view bytes);
  // As 8 little-endian bytes.
  void write_u64(std::uint64_t value);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t word);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::array<unsigned char, 8> tail_{};
  std::size_t tail_size_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

// The hash of one whole message.
inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipHasher13 hasher(k0, k1);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace brova
