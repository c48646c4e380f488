#pragma once
// Internal: an input stream that ends after a given number of bytes of
// another stream (the body of a 206 answer).
#include <gio/gio.h>

#include <cstdint>

namespace brova::desktop {

// A new reference; the base stream is kept and closed with it.
GInputStream* bounded_input_stream_new(GInputStream* base, std::uint64_t length);

}  // namespace brova::desktop
