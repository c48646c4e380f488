#pragma once
// Incremental MPEG-TS packet parser for the capture streams: finds packet
// boundaries in whatever chunks the reader hands over, learns the program's
// primary stream from the PAT and PMT, and marks the packets that start a
// PES packet of that stream with their presentation time and key flag.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brova::clips {

inline constexpr std::size_t kTsPacketSize = 188;
inline constexpr std::uint8_t kTsSyncByte = 0x47;

enum class TsPacketKind {
  psi,            // PID 0 or the PMT PID
  primary_start,  // first packet of a PES packet of the primary stream
  other,
};

enum class PrimaryKind { none, video, audio };

// One packet as the parser saw it; `bytes` lives until the next push.
struct TsPacketView {
  TsPacketKind kind = TsPacketKind::other;
  std::uint16_t pid = 0;
  std::optional<std::uint64_t> pts;  // 33-bit raw value, primary start only
  bool key = false;                  // primary start only
  std::span<const std::uint8_t, kTsPacketSize> bytes;
};

// The same with its own copy of the bytes.
struct TsPacket {
  TsPacketKind kind = TsPacketKind::other;
  std::uint16_t pid = 0;
  std::optional<std::uint64_t> pts;
  bool key = false;
  std::array<std::uint8_t, kTsPacketSize> bytes{};

  bool operator==(const TsPacket&) const = default;
};

class TsParser {
 public:
  // Every whole packet of the stream so far, in order; bytes that do not yet
  // make a packet wait for the next call.
  std::vector<TsPacket> push(std::span<const std::uint8_t> bytes);

  // The same without copies: `visit` gets each packet as it is found.
  template <class Visit>
  void push(std::span<const std::uint8_t> bytes, Visit&& visit);

  // Forgets the carried bytes and what the tables said.
  void reset();

  std::optional<std::uint16_t> pmt_pid() const { return pmt_pid_; }
  std::uint16_t primary_pid() const { return primary_pid_; }
  PrimaryKind primary_kind() const { return primary_kind_; }
  std::size_t carried() const { return carry_.size(); }

 private:
  // Parses whole packets from data[0, size); returns how many bytes were used
  // (the rest, fewer than 188, is not a packet yet).
  template <class Visit>
  std::size_t parse(const std::uint8_t* data, std::size_t size, Visit& visit);
  TsPacketView classify(const std::uint8_t* packet);
  void read_pat(std::span<const std::uint8_t> payload);
  void read_pmt(std::span<const std::uint8_t> payload);

  std::vector<std::uint8_t> carry_;
  std::optional<std::uint16_t> pmt_pid_;
  std::uint16_t primary_pid_ = 0;
  PrimaryKind primary_kind_ = PrimaryKind::none;
};

template <class Visit>
std::size_t TsParser::parse(const std::uint8_t* data, std::size_t size, Visit& visit) {
  std::size_t pos = 0;
  while (size - pos >= kTsPacketSize) {
    if (data[pos] != kTsSyncByte) {
      ++pos;  // resynchronise byte by byte
      continue;
    }
    visit(classify(data + pos));
    pos += kTsPacketSize;
  }
  return pos;
}

template <class Visit>
void TsParser::push(std::span<const std::uint8_t> bytes, Visit&& visit) {
  const std::uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  // A packet cut by the previous chunk is completed in the carry first; once
  // the carry is empty the chunk is parsed where it lies.
  while (!carry_.empty()) {
    if (left == 0) return;
    std::size_t want = carry_.size() < kTsPacketSize ? kTsPacketSize - carry_.size() : 1;
    std::size_t take = want < left ? want : left;
    carry_.insert(carry_.end(), in, in + take);
    in += take;
    left -= take;
    if (carry_.size() < kTsPacketSize) return;
    std::size_t used = parse(carry_.data(), carry_.size(), visit);
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(used));
  }
  std::size_t used = parse(in, left, visit);
  carry_.assign(in + used, in + left);
}

}  // namespace brova::clips
