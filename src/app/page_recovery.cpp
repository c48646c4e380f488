/*
 * Reports a restart of the page in three places: standard error, the journal, and an event to the
 * new page that says which file to show.
 */
#include "app/page_recovery.h"

#include <cstdio>

#include "json/write.h"
#include "report/journal.h"

namespace brova::app {
namespace {

// Where the journal's record says the failure happened.
constexpr std::string_view kPageLocation = "página";

}  // namespace

json::Value page_restarted_payload(const std::optional<playback::PageFile>& file) {
  json::Value payload = json::Value(json::Object{});
  // Both keys are present in the payload: without a file, path is a JSON null and handed is false.
  payload.add("path", file ? json::Value(file->path) : json::Value());
  payload.add("handed", json::Value(file && file->handed));
  return payload;
}

void on_page_restarted(const AppHandle& app, std::string_view reason) {
  const std::string message = "el proceso de la página terminó (" + std::string(reason) + ")";
  std::fprintf(stderr, "[brova] %s; la página se vuelve a cargar\n", message.c_str());
  report::journal_append(report::PanicEvent{report::journal_now(), message, std::string(kPageLocation)});
  app->emit(kPageRestartedEvent, json::to_compact(page_restarted_payload(playback::file_for_page(app))));
}

}  // namespace brova::app
