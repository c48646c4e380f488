#pragma once
// Hand-made MPEG-TS packets for the parser and ring tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clips/ts_parser.h"

namespace brova::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kPmtPid = 0x1000;
inline constexpr std::uint16_t kVideoPid = 0x100;
inline constexpr std::uint16_t kAudioPid = 0x101;

// One packet: header, optional adaptation field (with the random-access flag
// when `key`), the payload, 0xFF stuffing.
inline Bytes ts_packet(std::uint16_t pid, bool unit_start, const Bytes& payload, bool key = false,
                       bool adaptation = false) {
  Bytes p(clips::kTsPacketSize, 0xFF);
  p[0] = clips::kTsSyncByte;
  p[1] = static_cast<std::uint8_t>((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<std::uint8_t>(pid & 0xFF);
  std::size_t at = 4;
  if (key || adaptation) {
    p[3] = 0x30;
    p[4] = 1;
    p[5] = key ? 0x40 : 0x00;
    at = 6;
  } else {
    p[3] = 0x10;
  }
  for (std::size_t i = 0; i < payload.size() && at + i < p.size(); ++i) p[at + i] = payload[i];
  return p;
}

// A section in a payload: pointer field 0, the table bytes, a fake CRC.
inline Bytes section(std::uint8_t table_id, const Bytes& body) {
  std::size_t length = 5 + body.size() + 4;  // after the length field: 5 header bytes, body, CRC
  Bytes s = {0x00, table_id, static_cast<std::uint8_t>(0xB0 | ((length >> 8) & 0x0F)),
             static_cast<std::uint8_t>(length & 0xFF), 0x00, 0x01, 0xC1, 0x00, 0x00};
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  return s;
}

inline Bytes pat_packet(std::uint16_t pmt_pid = kPmtPid) {
  Bytes body = {0x00, 0x01, static_cast<std::uint8_t>(0xE0 | (pmt_pid >> 8)),
                static_cast<std::uint8_t>(pmt_pid & 0xFF)};
  return ts_packet(0, true, section(0x00, body));
}

struct PmtStream {
  std::uint8_t type;
  std::uint16_t pid;
};

inline Bytes pmt_packet(const std::vector<PmtStream>& streams, std::uint16_t pmt_pid = kPmtPid) {
  Bytes body = {0xE1, 0x00, 0xF0, 0x00};  // PCR PID, program info length 0
  for (auto s : streams) {
    body.insert(body.end(), {s.type, static_cast<std::uint8_t>(0xE0 | (s.pid >> 8)),
                             static_cast<std::uint8_t>(s.pid & 0xFF), 0xF0, 0x00});
  }
  return ts_packet(pmt_pid, true, section(0x02, body));
}

// A PES header carrying `pts` (33 bits).
inline Bytes pes_with_pts(std::uint64_t pts) {
  return {0x00,
          0x00,
          0x01,
          0xE0,
          0x00,
          0x00,
          0x80,
          0x80,
          0x05,
          static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
          static_cast<std::uint8_t>(pts >> 22),
          static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)),
          static_cast<std::uint8_t>(pts >> 7),
          static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE))};
}

inline Bytes pes_start(std::uint16_t pid, std::uint64_t pts, bool key) {
  return ts_packet(pid, true, pes_with_pts(pts), key, true);
}

inline Bytes continuation(std::uint16_t pid) { return ts_packet(pid, false, Bytes(10, 0xAB)); }

inline void add(Bytes& stream, const Bytes& more) { stream.insert(stream.end(), more.begin(), more.end()); }

// A stream of H.264 in its tables: PAT, PMT, then `seconds` of one key frame
// per second (PTS step 90000) with `per_second` - 1 more PES starts and a
// continuation packet after each.
inline Bytes video_stream(int seconds, int per_second = 1, std::uint64_t first_pts = 0) {
  Bytes s = pat_packet();
  add(s, pmt_packet({{0x1B, kVideoPid}}));
  for (int sec = 0; sec < seconds; ++sec) {
    for (int k = 0; k < per_second; ++k) {
      std::uint64_t pts = first_pts + static_cast<std::uint64_t>(sec) * 90000 +
                          static_cast<std::uint64_t>(k) * (90000 / per_second);
      add(s, pes_start(kVideoPid, pts & ((std::uint64_t{1} << 33) - 1), k == 0));
      add(s, continuation(kVideoPid));
    }
  }
  return s;
}

}  // namespace brova::testing
