#include "app/page_recovery.h"

#include <cstdio>

#include "json/write.h"
#include "playback/playback.h"
#include "report/journal.h"

namespace brova::app {
namespace {

// Where the journal's record says the failure happened.
constexpr std::string_view kPageLocation = "página";

std::optional<std::string> open_file_path(const AppHandle& app) {
  auto playback = app->try_state<playback::Playback>();
  if (!playback) return std::nullopt;
  std::lock_guard lock(playback->mutex);
  if (!playback->open_file) return std::nullopt;
  return playback->open_file->path;
}

}  // namespace

json::Value page_restarted_payload(const std::optional<std::string>& open_path) {
  json::Value payload = json::Value(json::Object{});
  payload.add("path", open_path ? json::Value(*open_path) : json::Value());
  return payload;
}

void on_page_restarted(const AppHandle& app, std::string_view reason) {
  const std::string message = "el proceso de la página terminó (" + std::string(reason) + ")";
  std::fprintf(stderr, "[brova] %s; la página se vuelve a cargar\n", message.c_str());
  report::journal_append(report::PanicEvent{report::journal_now(), message, std::string(kPageLocation)});
  app->emit(kPageRestartedEvent, json::to_compact(page_restarted_payload(open_file_path(app))));
}

}  // namespace brova::app
