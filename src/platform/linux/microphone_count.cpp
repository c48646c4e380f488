/*
 * Counts the PulseAudio sources that do not monitor an output. It connects without starting a
 * server and drives the main loop on the calling thread until on_source has seen the end of the
 * list. A failed connection or loop step, or five seconds without an end, gives none, which stays
 * distinct from zero microphones.
 */
#include "platform/microphone_count.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace brova::platform {
namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(5);

struct Listing {
  std::uint64_t microphones = 0;
  bool done = false;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<Listing*>(data);
  if (eol != 0) {
    listing->done = true;
    return;
  }
  // A source tied to a sink plays back what that output sounds, so it is no microphone.
  if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++listing->microphones;
}

}  // namespace

std::optional<std::uint64_t> count_microphones() {
  std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), pa_mainloop_free);
  if (!loop) return std::nullopt;
  std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "brova"), pa_context_unref);
  if (!context) return std::nullopt;
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::nullopt;

  Listing listing;
  pa_operation* operation = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  std::optional<std::uint64_t> answer;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto state = pa_context_get_state(context.get());
    if (!PA_CONTEXT_IS_GOOD(state)) break;
    if (state == PA_CONTEXT_READY && !operation) {
      operation = pa_context_get_source_info_list(context.get(), on_source, &listing);
      if (!operation) break;
    }
    if (listing.done) {
      answer = listing.microphones;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // The wait is in microseconds. It is clamped at 0 because a negative timeout would block
    // without limit once the deadline had passed.
    if (pa_mainloop_prepare(loop.get(), static_cast<int>(std::max<long long>(left.count(), 0))) < 0 ||
        pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0)
      break;
  }
  if (operation) {
    // Cancelled before returning, so that on_source cannot run later with a pointer to the local
    // listing.
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
  pa_context_disconnect(context.get());
  return answer;
}

}  // namespace brova::platform
