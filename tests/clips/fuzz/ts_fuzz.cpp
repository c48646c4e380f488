// Fuzz target: any bytes, in any chunking, give the same packets, and the
// ring files them without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "clips/replay_ring.h"
#include "clips/ts_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the chunk size of the second pass.
  std::size_t chunk = 1 + data[0] % 200;
  std::span<const std::uint8_t> stream(data + 1, size - 1);

  brova::clips::TsParser whole;
  auto expected = whole.push(stream);

  brova::clips::TsParser pieces;
  std::vector<brova::clips::TsPacket> got;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    auto part = pieces.push(stream.subspan(at, std::min(chunk, stream.size() - at)));
    got.insert(got.end(), part.begin(), part.end());
  }
  if (got != expected) std::abort();

  brova::clips::SegmentRing ring(3 * 90000, 4096);
  ring.feed(stream);
  (void)ring.snapshot(0);
  ring.evict();
  if (ring.total_bytes() % brova::clips::kTsPacketSize != 0) std::abort();
  return 0;
}
