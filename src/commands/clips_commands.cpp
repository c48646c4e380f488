// Clip recorder commands.
#include "clips/audio_pump.h"
#include "clips/clip_save.h"
#include "clips/clips_state.h"
#include "commands/command_groups.h"

namespace brova::commands {

void register_clips_commands(CommandTable& table) {
  table.add("clips_status", [](Call& call) -> Reply {
    auto clips = call.state<clips::Clips>("clips");
    return clips::clips_status_json(clips->status());
  });

  // Saves the last seconds now, as the hotkey does.
  table.add("clips_save_now", [](Call& call) -> Reply {
    auto clips = call.state<clips::Clips>("clips");
    auto saved = clips::save_clip(clips);
    if (!saved) return err(clips::clips_error_key(saved.error()));
    return clips::clip_record_json(*saved);
  });

  // The loudest microphone level since the previous call (1 is full scale).
  table.add("clips_mic_level", [](Call&) -> Reply { return json::Value(clips::take_clips_mic_peak()); });
}

}  // namespace brova::commands
