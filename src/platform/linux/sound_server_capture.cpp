#include "platform/audio_capture.h"

namespace brova::platform {

// No sound server connection is made yet: every source fails to open, which
// callers treat as a silent or unavailable device.
Result<std::unique_ptr<CaptureDevice>> open_capture_device(const AudioSource& source, uint16_t, const CaptureLog&) {
  return err("sin servidor de sonido para " + audio_source_text(source));
}

}  // namespace brova::platform
