#include "commands/planning_commands.h"
#include "commands/shown_files.h"
#include "media/analysis_error.h"
#include "playback/playback.h"
#include "tasks/silence.h"

namespace brova::commands {

// The silent stretches of one audio track, narrowed by the margin, for the
// trim page to offer as cuts. No partial answer: a failed scan gives no ranges.
void register_silence_scan_command(CommandTable& table) {
  table.add("silence_scan", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    auto options = call.record<tasks::SilenceOptions>("opts", tasks::read_silence_options);
    auto analysed = playback::cached_analysis(call.app(), path, shown_identity(call));
    if (!analysed) return err(media::analysis_error_key(analysed.error()));
    auto ranges = tasks::scan_silences(call.app(), *analysed->file, analysed->info, options);
    if (!ranges) return err(std::move(ranges.error()));
    return tasks::silence_ranges_json(*ranges);
  });
}

}  // namespace brova::commands
