#include "media/cut_short.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/read_at.h"

namespace brova::media {
namespace {

constexpr std::uint64_t kPastAnyEnd = UINT64_MAX;

// More top-level boxes than any real file has: a damaged chain of tiny
// boxes is not walked for ever.
constexpr int kMostBoxes = 100'000;
// A larger index than any real file has (hours of many tracks stay far
// below): such a file is not judged rather than read into memory.
constexpr std::uint64_t kLargestIndex = 512ull << 20;

std::uint64_t big_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

std::uint64_t sum_or_past_end(std::uint64_t a, std::uint64_t b) { return a > kPastAnyEnd - b ? kPastAnyEnd : a + b; }

std::uint64_t product_or_past_end(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kPastAnyEnd / b ? kPastAnyEnd : a * b;
}

bool read_at(int fd, unsigned char* into, std::size_t count, std::uint64_t offset) {
  return platform::read_all_at(fd, into, count, static_cast<off_t>(offset));
}

// One box: its type, where its contents start and how long they are, within
// a stretch `space` bytes long from its header.
struct Box {
  std::string_view type;
  std::uint64_t header = 0;
  std::uint64_t size = 0;  // header included
  bool runs_past = false;  // its size says more than `space` holds
};

// The box whose header is at the start of `bytes` (at least 16 of them, or
// all there are), in a stretch `space` bytes long; none where no box header
// can be read there.
std::optional<Box> box_at(const unsigned char* bytes, std::uint64_t available, std::uint64_t space) {
  if (available < 8 || space < 8) return std::nullopt;
  Box box{std::string_view(reinterpret_cast<const char*>(bytes) + 4, 4), 8, big_endian(bytes, 4)};
  if (box.size == 1) {  // a 64-bit size follows the type
    if (available < 16 || space < 16) return std::nullopt;
    box.size = big_endian(bytes + 8, 8);
    box.header = 16;
  } else if (box.size == 0) {  // the last box, running to the end
    box.size = space;
  }
  if (box.size < box.header) return std::nullopt;
  box.runs_past = box.size > space;
  return box;
}

// The children of the box contents `bytes`, each as its type and contents;
// a child that runs past its parent ends the list.
std::vector<std::pair<std::string_view, std::string_view>> children(std::string_view bytes) {
  std::vector<std::pair<std::string_view, std::string_view>> found;
  std::uint64_t at = 0;
  while (at < bytes.size()) {
    const auto* start = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    const auto box = box_at(start, bytes.size() - at, bytes.size() - at);
    if (!box || box->runs_past) break;
    found.emplace_back(box->type, bytes.substr(at + box->header, box->size - box->header));
    at += box->size;
  }
  return found;
}

std::string_view child(std::string_view bytes, std::string_view type) {
  for (const auto& [found, contents] : children(bytes)) {
    if (found == type) return contents;
  }
  return {};
}

// A full box's contents after its version and flags, as big-endian fields.
class Fields {
 public:
  explicit Fields(std::string_view contents) : bytes_(contents.size() >= 4 ? contents.substr(4) : std::string_view()) {}
  bool has(std::uint64_t count, std::uint64_t width) const {
    return count <= (bytes_.size() - at_) / std::max<std::uint64_t>(width, 1);
  }
  std::uint64_t next(std::size_t width) {
    if (!has(1, width)) return 0;
    const auto value = big_endian(reinterpret_cast<const unsigned char*>(bytes_.data()) + at_, width);
    at_ += width;
    return value;
  }
  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// The sizes of a track's samples in order ("stsz", or "stz2" with 4, 8 or
// 16 bits a size).
class SampleSizes {
 public:
  explicit SampleSizes(std::string_view table) {
    const auto stsz = child(table, "stsz");
    if (!stsz.empty()) {
      Fields fields(stsz);
      fixed_ = fields.next(4);
      count_ = fields.next(4);
      bits_ = 32;
      sizes_ = fields.rest();
      return;
    }
    Fields fields(child(table, "stz2"));
    fields.next(3);
    bits_ = static_cast<unsigned>(fields.next(1));
    count_ = fields.next(4);
    sizes_ = fields.rest();
  }

  // The bytes of the next `count` samples; none where the table holds
  // fewer (a damaged table, not a file cut short: its index is whole).
  std::optional<std::uint64_t> take(std::uint64_t count) {
    if (count > count_ - taken_) return std::nullopt;
    if (fixed_ != 0) {
      taken_ += count;
      return product_or_past_end(count, fixed_);
    }
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto size = size_of(taken_++);
      if (!size) return std::nullopt;
      total = sum_or_past_end(total, *size);
    }
    return total;
  }

 private:
  std::optional<std::uint64_t> size_of(std::uint64_t index) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(sizes_.data());
    switch (bits_) {
      case 32:
      case 16:
      case 8: {
        const std::uint64_t width = bits_ / 8;
        if (index >= sizes_.size() / width) return std::nullopt;
        return big_endian(bytes + index * width, width);
      }
      case 4: {
        if (index / 2 >= sizes_.size()) return std::nullopt;
        const unsigned char pair = bytes[index / 2];
        return index % 2 == 0 ? pair >> 4 : pair & 0x0f;
      }
      default: return std::nullopt;
    }
  }

  std::uint64_t fixed_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t taken_ = 0;
  unsigned bits_ = 0;
  std::string_view sizes_;
};

// Where the last byte of a track's samples ends, from its sample table
// ("stbl"): each chunk's offset ("stco" or "co64") plus the sizes of the
// samples "stsc" puts in it. Zero for a track without samples; a damaged
// table counts as far as it can be read.
std::uint64_t samples_end(std::string_view table) {
  const auto co64 = child(table, "co64");
  const bool wide = !co64.empty();
  Fields offsets(wide ? co64 : child(table, "stco"));
  const std::uint64_t chunk_count = offsets.next(4);
  if (!offsets.has(chunk_count, wide ? 8 : 4)) return 0;
  Fields runs(child(table, "stsc"));
  const std::uint64_t run_count = runs.next(4);
  if (!runs.has(run_count, 12)) return 0;
  SampleSizes sizes(table);
  std::uint64_t end = 0;
  std::uint64_t run_first = 0, per_chunk = 0, next_first = 0, runs_read = 0;
  auto read_run = [&] {
    run_first = next_first;
    per_chunk = runs.next(4);
    runs.next(4);
    ++runs_read;
    next_first = runs_read < run_count ? runs.next(4) : kPastAnyEnd;
  };
  if (run_count > 0) {
    next_first = runs.next(4);
    read_run();
  }
  for (std::uint64_t chunk = 1; chunk <= chunk_count && run_count > 0; ++chunk) {
    while (chunk >= next_first) read_run();
    const std::uint64_t offset = offsets.next(wide ? 8 : 4);
    if (chunk < run_first) continue;
    const auto bytes = sizes.take(per_chunk);
    if (!bytes) break;
    end = std::max(end, sum_or_past_end(offset, *bytes));
  }
  return end;
}

// What the index ("moov" contents) needs of the file.
struct IndexNeeds {
  std::uint64_t samples_end = 0;
  bool fragmented = false;  // the samples lie in fragments after it
};

IndexNeeds index_needs(std::string_view moov) {
  IndexNeeds needs;
  for (const auto& [type, contents] : children(moov)) {
    if (type == "mvex") needs.fragmented = true;
    if (type != "trak") continue;
    const auto table = child(child(child(contents, "mdia"), "minf"), "stbl");
    needs.samples_end = std::max(needs.samples_end, samples_end(table));
  }
  return needs;
}

}  // namespace

bool ends_before_its_media(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  std::array<unsigned char, 16> header{};
  if (file_size < 8 || !read_at(fd, header.data(), 8, 0) || std::memcmp(header.data() + 4, "ftyp", 4) != 0) {
    return false;
  }
  std::optional<IndexNeeds> index;
  bool media_runs_past = false;
  std::uint64_t offset = 0;
  for (int boxes = 0; boxes < kMostBoxes && offset < file_size; ++boxes) {
    const std::uint64_t space = file_size - offset;
    const auto readable = static_cast<std::size_t>(std::min<std::uint64_t>(space, header.size()));
    if (!read_at(fd, header.data(), readable, offset)) return false;
    const auto box = box_at(header.data(), readable, space);
    if (!box) break;  // bytes after the last box
    if (box->type == "moov" && !index) {
      if (box->runs_past) return true;
      if (box->size - box->header > kLargestIndex) return false;
      std::string moov(box->size - box->header, '\0');
      if (!read_at(fd, reinterpret_cast<unsigned char*>(moov.data()), moov.size(), offset + box->header)) return false;
      index = index_needs(moov);
    }
    if (box->runs_past) {
      media_runs_past = box->type == "mdat" || box->type == "moof";
      break;  // nothing after it can be found
    }
    offset += box->size;
  }
  if (!index) return media_runs_past;
  return index->samples_end > file_size || (index->fragmented && media_runs_past);
}

}  // namespace brova::media
