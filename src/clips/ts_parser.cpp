/*
 * Sorts transport stream packets into tables, starts of the primary stream and the rest. The
 * tables lead the way: the PAT gives the PID of the PMT, and the PMT gives the PID and kind of the
 * primary stream, so no packet counts as a primary start before both have been read. What was
 * learnt stays in the parser between calls until reset() or a newer table replaces it.
 */
#include "clips/ts_parser.h"

namespace brova::clips {
namespace {

constexpr std::uint8_t kStreamH264 = 0x1B;
constexpr std::uint8_t kStreamHevc = 0x24;
constexpr std::uint8_t kStreamAacAdts = 0x0F;
constexpr std::uint8_t kStreamAacLatm = 0x11;

// A PID has 13 bits, the upper five in the first byte: 0x41 and 0x00 give 256.
std::uint16_t pid_of(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>(((high & 0x1F) << 8) | low);
}

std::size_t length12(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::size_t>(((high & 0x0F) << 8) | low);
}

// The section after the pointer field, trimmed to its length without the
// CRC; empty when it is not wholly inside the payload or too short.
std::span<const std::uint8_t> section_of(std::span<const std::uint8_t> payload,
                                         std::size_t minimum_length) {
  // The first payload byte counts the bytes to skip before the section begins.
  if (payload.empty() || payload[0] >= payload.size()) return {};
  auto section = payload.subspan(1 + payload[0]);
  if (section.size() < 3) return {};
  // This length counts what follows the first three bytes, including the four of the CRC. A length
  // of 13 makes a section of 16 bytes, whose CRC begins at offset 12.
  std::size_t length = length12(section[1], section[2]);
  if (length == 0 || length - 1 > section.size() || length < minimum_length) return {};
  return section.first(length - 1);  // the CRC begins at length - 1
}

}  // namespace

std::vector<TsPacket> TsParser::push(std::span<const std::uint8_t> bytes) {
  std::vector<TsPacket> packets;
  push(bytes, [&](const TsPacketView& view) {
    // A view only points into the parsed bytes, so they are copied for packets that outlive the
    // call.
    TsPacket& packet = packets.emplace_back();
    packet.kind = view.kind;
    packet.pid = view.pid;
    packet.pts = view.pts;
    packet.key = view.key;
    std::copy(view.bytes.begin(), view.bytes.end(), packet.bytes.begin());
  });
  return packets;
}

void TsParser::reset() {
  carry_.clear();
  pmt_pid_.reset();
  primary_pid_ = 0;
  primary_kind_ = PrimaryKind::none;
}

// `b` must point at a whole packet; the view returned borrows those bytes.
TsPacketView TsParser::classify(const std::uint8_t* b) {
  TsPacketView view{TsPacketKind::other, 0, std::nullopt, false,
                    std::span<const std::uint8_t, kTsPacketSize>(b, kTsPacketSize)};
  std::size_t payload_start = 4;
  bool random_access = false;
  if (b[3] & 0x20) {
    // The adaptation field's length byte does not count itself: a length of 7 puts the payload at
    // 12. With length 0 there is no flags byte, so b[5] must not be read as one.
    payload_start = 5 + static_cast<std::size_t>(b[4]);
    random_access = b[4] > 0 && (b[5] & 0x40);
  }
  view.pid = pid_of(b[1], b[2]);
  // Packets without payload, or whose adaptation field leaves no room for any, still report their
  // PID.
  if (!(b[3] & 0x10) || payload_start > kTsPacketSize - 1) return view;
  bool unit_start = b[1] & 0x40;
  std::span<const std::uint8_t> payload(b + payload_start, kTsPacketSize - payload_start);

  if (view.pid == 0) {
    view.kind = TsPacketKind::psi;
    if (unit_start) read_pat(payload);
    return view;
  }
  if (pmt_pid_ && view.pid == *pmt_pid_) {
    view.kind = TsPacketKind::psi;
    if (unit_start) read_pmt(payload);
    return view;
  }
  if (primary_kind_ == PrimaryKind::none || !unit_start || view.pid != primary_pid_) return view;

  view.kind = TsPacketKind::primary_start;
  // Each start of an audio stream counts as a key, so a sound ring can cut at any of them; video
  // needs the random access flag.
  view.key = primary_kind_ == PrimaryKind::audio || random_access;
  const std::uint8_t* p = payload.data();
  // The time ends at p[13], so 14 bytes must fit: a payload at 174 just reaches the end of a
  // 188-byte packet. Without a time the packet is still a primary start.
  if (payload_start <= 174 && p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[7] & 0x80)) {
    // The 33 bits lie in pieces of 3, 8, 7, 8 and 7, with marker bits shifted out. Bytes 21 00 05
    // BF 21 (hex) give 65,536 + 24,448 + 16 = 90,000, one second.
    view.pts = (static_cast<std::uint64_t>((p[9] >> 1) & 7) << 30) |
               (static_cast<std::uint64_t>(p[10]) << 22) |
               (static_cast<std::uint64_t>(p[11] >> 1) << 15) |
               (static_cast<std::uint64_t>(p[12]) << 7) | static_cast<std::uint64_t>(p[13] >> 1);
  }
  return view;
}

void TsParser::read_pat(std::span<const std::uint8_t> payload) {
  auto s = section_of(payload, 9);
  if (s.empty() || s[0] != 0x00) return;
  // Undoes the trimming to get the section's length field back. Nine of it are five header bytes
  // and the CRC, the rest four-byte entries: 13 leaves one entry.
  std::size_t length = s.size() + 1;
  std::size_t entries = (length - 9) / 4;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = s.data() + 8 + 4 * i;
    if (e[0] == 0 && e[1] == 0) continue;  // the network PID, not a program
    pmt_pid_ = pid_of(e[2], e[3]);
    return;
  }
}

void TsParser::read_pmt(std::span<const std::uint8_t> payload) {
  auto s = section_of(payload, 13);
  if (s.empty() || s[0] != 0x02) return;
  std::size_t end = s.size();  // L - 1
  // Skips the fixed header and the program descriptors, whose length is in s[10] and s[11].
  std::size_t i = 12 + length12(s[10], s[11]);
  std::optional<std::uint16_t> audio;
  while (i + 5 <= end) {
    std::uint8_t type = s[i];
    std::uint16_t pid = pid_of(s[i + 1], s[i + 2]);
    if (type == kStreamH264 || type == kStreamHevc) {
      primary_pid_ = pid;
      primary_kind_ = PrimaryKind::video;
      // Video wins wherever it stands in the list; the first audio stream is used only when the
      // loop finds no video.
      return;
    }
    if ((type == kStreamAacAdts || type == kStreamAacLatm) && !audio) audio = pid;
    // Five fixed bytes plus the stream's descriptors: a descriptor length of 6 moves on by 11.
    i += 5 + length12(s[i + 3], s[i + 4]);
  }
  if (audio) {
    primary_pid_ = *audio;
    primary_kind_ = PrimaryKind::audio;
  }
}

}  // namespace brova::clips
