/*
 * Registers the commands that analyse a file, open or release it for playback and compute its
 * waveform. A handler reads its arguments, passes them with the application to the media or
 * playback functions, and turns the outcome into a Reply. Where those functions give JSON text,
 * json_reply parses it back into a value; an AnalysisError becomes its key through
 * analysis_failure. The prepare, audio and waveform commands also pass shown_identity, so the
 * identity the page holds travels with the path.
 */
#include "commands/command_groups.h"
#include "commands/shown_files.h"
#include "json/parse.h"
#include "media/analyze.h"
#include "media/media_info.h"
#include "playback/audio_rendition.h"
#include "playback/light_copy.h"
#include "playback/media_open.h"
#include "playback/playback.h"
#include "playback/waveform.h"

namespace brova::commands {
namespace {

// The bodies write their records as exact JSON text; the reply carries it as a value.
Reply json_reply(const std::string& text) {
  auto value = json::parse(text);
  // Text that does not parse makes the command fail with the parser's error.
  if (!value) return err(value.error());
  return std::move(*value);
}

Reply analysis_failure(const media::AnalysisError& error) {
  return err(media::analysis_error_key(error));
}

// Shared by media_open and media_peek, which therefore answer with the same record and the same
// error keys.
Reply media_open_reply(Result<playback::MediaOpenResult, media::AnalysisError> opened) {
  if (!opened) return analysis_failure(opened.error());
  return json_reply(playback::serialize_media_open_result(std::move(*opened)));
}

}  // namespace

void register_media_commands(CommandTable& table) {
  table.add("analyze", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    auto shown = media::analyze_shown_media(call.app(), path);
    if (!shown) return analysis_failure(shown.error());
    // Every page that lists a file (the join list, the choice of several) says when it is cut short.
    auto reply = json_reply(media::media_info_json(std::move(shown->info)));
    // The flag is added to the parsed record, so it needs a reply that holds a value; a failed
    // parse goes back as it is.
    if (reply) reply->add("cut_short", shown->cut_short);
    return reply;
  });
  table.add("media_open", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    return media_open_reply(playback::media_open(call.app(), path));
  });
  table.add("media_peek", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    return media_open_reply(playback::media_peek(call.app(), path));
  });
  table.add("playback_release", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    playback::release_playback(call.app(), path);
    return json::Value();
  });
  table.add("playback_prepare", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    auto status = playback::playback_prepare(call.app(), path, shown_identity(call));
    if (!status) return analysis_failure(status.error());
    // Writing the status can fail too, and that error is passed on without analysis_failure, since
    // it is not an AnalysisError.
    auto text = playback::playback_status_json(std::move(*status));
    if (!text) return err(text.error());
    return json_reply(*text);
  });
  table.add("playback_audio", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    auto rendition = playback::playback_audio(call.app(), path, shown_identity(call));
    if (!rendition) return analysis_failure(rendition.error());
    return path_json(rendition->string());
  });
  table.add("waveform", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    // The track may be missing, and waveform_of then receives an empty optional; buckets is read
    // as a plain number.
    auto track = call.arg<std::optional<std::uint32_t>>("track");
    auto buckets = call.arg<std::uint32_t>("buckets");
    auto result = playback::waveform_of(call.app(), path, track, buckets, shown_identity(call));
    if (!result) return err(result.error());
    return json_reply(playback::serialize_waveform_result(std::move(*result)));
  });
}

}  // namespace brova::commands
