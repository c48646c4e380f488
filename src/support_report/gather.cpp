/*
 * Fills the SystemFacts of one support report from the settings store, the desktop, the encoder
 * detection and the Linux queries of machine_facts. gather_system_facts is the entry point; the
 * desktop facts and the encoders may be absent from the app, and fallback values then take their
 * place. It can block on the encoder detection and on the microphone count, which
 * count_microphones hands to the blocking pool and waits for.
 */
#include "support_report/gather.h"

#include <future>

#include "queue/encoders.h"
#include "settings/settings_store.h"
#include "support_report/desktop_facts.h"
#include "support_report/machine_facts.h"
#include "support_report/report_id.h"

#ifndef BROVA_VERSION
#define BROVA_VERSION "0.0.0"
#endif

namespace brova::support_report {
namespace {

constexpr std::string_view kArch =
#if defined(__aarch64__)
    "aarch64";
#else
    "x86_64";
#endif

// Counted on the blocking pool; 0 when the listing fails or cannot start.
std::uint64_t count_microphones(const AppHandle& app, const std::shared_ptr<DesktopFacts>& desktop) {
  if (!desktop) return 0;
  // std::promise cannot be copied; the shared pointer lets the task hold it and still be copyable.
  auto counted = std::make_shared<std::promise<std::optional<std::uint64_t>>>();
  auto answer = counted->get_future();
  const bool started = app->runtime().spawn_blocking(
      [desktop, counted] {
        // An exception becomes nullopt, so the waiting thread still gets an answer and the count
        // reads 0.
        try {
          counted->set_value(desktop->microphone_count());
        } catch (...) {
          counted->set_value(std::nullopt);
        }
      },
      "brova-mics");
  // Must come before get(): `counted` keeps the promise alive here, so without a task the wait
  // would not end.
  if (!started) return 0;
  return answer.get().value_or(0);
}

std::vector<std::string> monitor_texts(const std::shared_ptr<DesktopFacts>& desktop) {
  std::vector<std::string> texts;
  if (!desktop) return texts;
  auto list = desktop->monitors();
  if (!list) return texts;
  for (const auto& monitor : primary_first(std::move(list->monitors), list->primary))
    texts.push_back(monitor_text(monitor));
  return texts;
}

}  // namespace

SystemFacts gather_system_facts(const AppHandle& app) {
  auto store = app->state<SettingsStore>();
  const auto desktop = app->try_state<DesktopFacts>();

  SystemFacts facts;
  facts.report_id = ensure_report_id(*store);
  const Settings settings = store->settings_snapshot();

  // Without queue::Encoders the list stays empty and the facts of kCurrentFfmpeg are used.
  std::vector<VideoEncoder> working;
  ffmpeg::ToolFacts tool = ffmpeg::kCurrentFfmpeg;
  if (auto encoders = app->try_state<queue::Encoders>()) {
    working = encoders->detected();  // waits for detection
    tool = encoders->tool_facts();
  }

  facts.microphone_count = count_microphones(app, desktop);
  facts.monitor_texts = monitor_texts(desktop);
  facts.app_version = BROVA_VERSION;
  facts.system_text = system_text();
  facts.arch = kArch;
  facts.app_language = app_language_text(settings.language);
  facts.locale_name = current_locale_name();
  facts.hdr_on = false;  // the X11 desktop has no HDR state
  facts.memory_text = memory_class(installed_memory());
  facts.gpu_names = graphics_adapters_or_none(graphics_adapters());
  facts.web_runtime_version = "?";
  if (desktop)
    if (auto version = desktop->web_runtime_version(); version && !version->empty())
      facts.web_runtime_version = *version;
  facts.encoder_results = report_encoder_entry(working, tool);
  // The Windows-only encoders cannot exist here: listing them as not working
  // would send a reader looking for a fault.
  std::erase_if(facts.encoder_results, [&tool](const EncoderEntry& entry) {
    // The names are looked up with the same `tool` that was given to report_encoder_entry.
    return entry.ffmpeg_name == ffmpeg::ffmpeg_encoder_name(VideoEncoder::h264_amf, tool) ||
           entry.ffmpeg_name == ffmpeg::ffmpeg_encoder_name(VideoEncoder::h264_mf, tool);
  });
  facts.clips_on = settings.clips.enabled;
  facts.mic_on = settings.clips.mic;
  // Tells only whether a device was chosen, not which one.
  facts.mic_chosen = !settings.clips.mic_device.empty();
  return facts;
}

}  // namespace brova::support_report
