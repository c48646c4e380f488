/*
 * Prepares the two ffmpeg jobs that finish a cut made of several pieces, and works out the span
 * each piece covers. segments_audio_job renders the sound of the kept segments into one file, and
 * concat_pieces_job then copies the pieces' pictures behind one another and takes that file as its
 * second input. The sound file must therefore exist before the join runs. Both return nullopt
 * instead of a job when their input does not allow one.
 */
#include "tasks/segment_concat.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "tasks/filter_graph.h"
#include "tasks/job_args.h"
#include "tasks/kept_segments.h"
#include "tasks/smart_exec.h"
#include "tasks/trim_jobs.h"

namespace brova::tasks {

namespace fs = std::filesystem;
using ffmpeg::Args;

std::optional<queue::JobSpec> segments_audio_job(const fs::path& input, const media::MediaInfo& info,
                                                 const std::vector<Segment>& keep,
                                                 const std::optional<AudioEdit>& edit, const fs::path& sound_file,
                                                 const ffmpeg::ToolFacts& facts) {
  if (!media::has_audio_stream(info)) return std::nullopt;
  auto total = validate_segments(info, keep);
  // Failed validation ends here; otherwise `total` is the length used both for the sound edit and
  // for the job.
  if (!total) return std::nullopt;
  const double offset = start_offset(info);
  std::string graph = segments_graph(keep, offset, std::nullopt, sound_parts(info, {0}), "");
  // The edit is a second chain that reads outa0 and writes outae. The -map below must name the
  // last label written, since ffmpeg rejects a graph whose output is left unconnected.
  if (edit) graph += ";" + audio_edit_graph(*edit, keep, offset, 0, *total, "outa0", "outae");
  Args args = timeline_input_args(input);
  std::vector<queue::AuxFile> aux_files;
  // Receives aux_files as well as the arguments, so the list has to be handed on to job_spec with
  // them.
  append_filter_graph(args, aux_files, std::move(graph), facts);
  append_args(args, {"-map", edit ? "[outae]" : "[outa0]", "-vn", "-c:a", "aac", "-b:a", fmt::format("{}k", 192),
                     path_arg(sound_file)});
  return job_spec(*total, std::move(args), sound_file, false, std::move(aux_files));
}

std::optional<queue::JobSpec> concat_pieces_job(const std::vector<fs::path>& pieces, const fs::path& list_file,
                                                const std::optional<fs::path>& sound_file, double kept_total,
                                                const media::MediaInfo& info, const fs::path& output,
                                                const ffmpeg::ToolFacts& facts, const std::vector<double>& lengths) {
  const media::StreamInfo* video = media::picture_stream(info);
  // `lengths` is either empty or has one entry per piece; another count would pair lengths with
  // the wrong pieces.
  if (!video || (!lengths.empty() && lengths.size() != pieces.size())) return std::nullopt;
  std::string list = "ffconcat version 1.0\n";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // One path that cannot be written refuses the whole join, since leaving the piece out would
    // shift all later pictures against the sound.
    if (!write_concat_list(list, pieces[i], lengths.empty() ? std::nullopt : std::optional(lengths[i]))) {
      return std::nullopt;
    }
  }

  ffmpeg::RotationArgs rotation;
  if (video->video->rotation != 0) {
    // The stored rotation is clockwise and the option counts anticlockwise, hence the minus sign:
    // 90 is written as "-90". With rotation 0 both argument lists stay empty.
    rotation = ffmpeg::display_rotation_args("v:0", "v:0", fmt::format("-{}", video->video->rotation), facts);
  }
  Args args = rotation.before_input;
  // "-safe 0" lets the list name absolute paths, which the concat demuxer otherwise refuses. These
  // are input options and must stand before this -i.
  append_args(args, {"-f", "concat", "-safe", "0", "-auto_convert", "0", "-i", path_arg(list_file)});
  // Second input, therefore index 1 in the "1:a:0" mapping below.
  if (sound_file) append_args(args, {"-i", path_arg(*sound_file)});
  append_args(args, {"-map", "0:v:0"});
  if (sound_file) append_args(args, {"-map", "1:a:0"});
  append_args(args, {"-t", ffmpeg::format_arg_number(kept_total), "-c", "copy"});
  // Neither the pieces nor the rendered sound carry the source's tags.
  append_args(args, stream_tag_args("v:0", video->language, video->title));
  if (sound_file) {
    // The tags come from the first audio stream, the same one segments_audio_job renders.
    if (auto sound = audio_streams(info.streams); !sound.empty()) {
      append_args(args, stream_tag_args("a:0", sound.front()->language, sound.front()->title));
    }
  }
  append_args(args, rotation.before_output);
  append_args(args, ffmpeg::output_format_args(output, false));
  args.push_back(path_arg(output));
  return job_spec(kept_total, std::move(args), output, false, {queue::AuxFile{list_file, std::move(list)}});
}

// With asked.start 10, plan.end 15 and cut_start 10.02 the span is 10.02 to 15.02; in a file
// lasting 15 seconds it ends at 15. An unknown or zero duration leaves the end unclamped.
Segment smart_piece_span(const SmartCutPlan& plan, const Segment& asked, const media::MediaInfo& info) {
  double end = plan.cut_start + (plan.end - asked.start);
  if (info.duration_s && *info.duration_s > 0) end = std::min(end, *info.duration_s);
  return {plan.cut_start, end};
}

}  // namespace brova::tasks
