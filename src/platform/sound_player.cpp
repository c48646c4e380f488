/*
 * Finds the sample bytes inside a RIFF/WAVE image held in memory. The walk over the chunks keeps
 * the format from a usable "fmt " chunk and answers at the first "data" chunk that follows one.
 * The span it returns points into the caller's image, which must outlive it.
 */
#include "platform/sound_player.h"

#include <string_view>

namespace brova::platform {
namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

bool tag_at(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, 4) == tag;
}

}  // namespace

std::optional<WavPcm> read_wav_pcm(std::span<const std::uint8_t> image) {
  if (image.size() < 12 || !tag_at(image, 0, "RIFF") || !tag_at(image, 8, "WAVE")) return std::nullopt;
  std::optional<WavPcm> format;
  std::size_t at = 12;
  // Chunks are padded to an even size; a chunk that overruns the image ends
  // the walk.
  while (image.size() - at >= 8) {
    const std::uint32_t size = read_u32(image, at + 4);
    const std::size_t body = at + 8;
    // Written as a subtraction because body + size could wrap where size_t has 32 bits; the loop
    // condition keeps body within the image.
    if (size > image.size() - body) return std::nullopt;
    if (tag_at(image, at, "fmt ") && size >= 16) {
      if (read_u16(image, body) != 1 || read_u16(image, body + 14) != 16) return std::nullopt;
      format = WavPcm{read_u16(image, body + 2), read_u32(image, body + 4), {}};
      if (format->channels == 0 || format->sample_rate == 0) return std::nullopt;
    } else if (tag_at(image, at, "data")) {
      if (!format) return std::nullopt;
      // Drops a partial last frame: two channels make 4-byte frames, so a size of 10 yields 8.
      format->data = image.subspan(body, size - size % (2u * format->channels));
      return format;
    }
    at = body + size + size % 2;
    // An odd last chunk without its padding byte puts `at` one past the end, where the loop's
    // subtraction would wrap.
    if (at > image.size()) break;
  }
  return std::nullopt;
}

}  // namespace brova::platform
