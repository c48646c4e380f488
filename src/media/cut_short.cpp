#include "media/cut_short.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/unique_fd.h"

namespace brova::media {
namespace {

std::uint64_t big_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

bool read_at(int fd, unsigned char* into, std::size_t count, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// More top-level boxes than any real file has: a damaged chain of tiny
// boxes is not walked for ever.
constexpr int kMostBoxes = 100'000;

}  // namespace

bool ends_before_its_boxes(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  std::array<unsigned char, 16> header{};
  if (file_size < 8 || !read_at(fd.get(), header.data(), 8, 0) || std::memcmp(header.data() + 4, "ftyp", 4) != 0) {
    return false;
  }
  std::uint64_t offset = 0;
  for (int boxes = 0; boxes < kMostBoxes && file_size - offset >= 8; ++boxes) {
    if (!read_at(fd.get(), header.data(), 8, offset)) return false;
    std::uint64_t size = big_endian(header.data(), 4);
    std::uint64_t header_size = 8;
    if (size == 1) {  // a 64-bit size follows the type
      if (file_size - offset < 16) return true;
      if (!read_at(fd.get(), header.data() + 8, 8, offset + 8)) return false;
      size = big_endian(header.data() + 8, 8);
      header_size = 16;
    }
    if (size == 0) return false;              // the last box, running to the end whatever it is
    if (size < header_size) return false;     // no box chain: not judged
    if (size > file_size - offset) return true;
    offset += size;
  }
  return false;
}

}  // namespace brova::media
