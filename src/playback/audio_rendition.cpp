/*
 * Extracts a file's preferred sound stream into an audio-only MP4 and hands its path to the page.
 * The file name carries the process id and a hash of path, size and modification time, so a
 * repeated request for an unchanged file finds the finished rendition and skips ffmpeg. Each run
 * writes to a part file of its own, which takes the final name only after ffmpeg has succeeded.
 */
#include "playback/audio_rendition.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "ffmpeg/args.h"
#include "ffmpeg/runner.h"
#include "files/path_rules.h"
#include "playback/playback.h"
#include "playback/preview_folder.h"
#include "core/siphash.h"

namespace brova::playback {
namespace fs = std::filesystem;
using media::AnalysisErrorKind;

namespace {

constexpr std::chrono::seconds kRenditionLimit{180};
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochGapSeconds = 11'644'473'600;

// Numbers the runs across all calls in this process, so two simultaneous requests for the same key
// write to different part files.
std::atomic<std::uint64_t> rendition_attempts{0};

media::AnalysisError failed(std::string detail) {
  return media::analysis_error(AnalysisErrorKind::run_failed, std::move(detail));
}

}  // namespace

std::uint64_t rendition_key(std::string_view path, std::uint64_t size_bytes,
                            std::optional<std::uint64_t> last_write_100ns) {
  SipHasher13 hasher;
  // Component by component, each ended by a byte that UTF-8 never holds, so
  // separators and their doubling make no difference.
  for (const auto& component : files::path_components(path)) {
    hasher.write(component);
    hasher.write(std::string_view("\xff", 1));
  }
  hasher.write_u64(size_bytes);
  // The leading 1 or 0 keeps an unreadable time distinct from a time of zero.
  if (last_write_100ns) {
    hasher.write_u64(1);
    hasher.write_u64(*last_write_100ns);
  } else {
    hasher.write_u64(0);
  }
  return hasher.finish();
}

std::optional<std::uint64_t> last_write_time_100ns(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const std::int64_t seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) + kEpochGapSeconds;
  // A negative count would become a huge number in the unsigned cast below, so times before 1601
  // count as 0.
  if (seconds < 0) return 0;
  // One second and 250 ns after the 1970 epoch gives 11'644'473'601 × 10'000'000 + 2; the
  // remaining 50 ns are dropped.
  return static_cast<std::uint64_t>(seconds) * 10'000'000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
}

std::string rendition_file_name(std::uint64_t key) { return fmt::format("audio-{}-{:x}.m4a", ::getpid(), key); }

std::optional<std::vector<std::string>> audio_rendition_args(const files::ToolInput& source,
                                                             const media::MediaInfo& info,
                                                             const files::ToolOutput& out) {
  const auto* sound = media::preferred_audio_stream(info);
  if (!sound) return std::nullopt;
  // AAC without channel details is copied as well; AAC with three or more channels is mixed down
  // to stereo.
  const bool copy = sound->codec == "aac" && (!sound->audio || sound->audio->channels < 3);
  std::vector<std::string> args = ffmpeg::input_args(source);
  args.insert(args.end(), {"-map", fmt::format("0:{}", sound->index), "-vn"});
  if (copy) args.insert(args.end(), {"-c:a", "copy"});
  else args.insert(args.end(), {"-c:a", "aac", "-ac", "2", "-b:a", "128k"});
  // The container is named outright because ffmpeg cannot infer it from a name ending in ".part".
  args.insert(args.end(), {"-f", "mp4", out.arg()});
  return args;
}

Result<fs::path, media::AnalysisError> playback_audio(const AppHandle& app, const std::string& path,
                                                         const std::optional<files::FileStamp>& shown) {
  auto analysed = cached_analysis(app, path, shown);
  if (!analysed) return Err{analysed.error()};
  const media::MediaInfo& info = analysed->info;
  const files::ToolInput source = analysed->file->tool_input();

  auto folder = PreviewFolder::open();
  if (!folder) return Err{media::analysis_error(AnalysisErrorKind::preview_folder, folder.error())};

  const std::string name =
      rendition_file_name(rendition_key(path, info.size_bytes, last_write_time_100ns(source.path())));
  if (!(*folder)->holds(name)) {
    const std::uint64_t attempt = rendition_attempts.fetch_add(1) + 1;
    // For attempt 3, "audio-12-ff.m4a" becomes "audio-12-ff.3.part".
    const std::string part_name = fs::path(name).replace_extension(fmt::format("{}.part", attempt)).string();
    const files::ToolOutput part = (*folder)->for_tools(part_name);
    auto args = audio_rendition_args(source, info, part);
    if (!args) return Err{failed("sin audio")};

    const bool ran = ffmpeg::run_ffmpeg_capture(kRenditionLimit, ffmpeg::ffmpeg_runner(app), *args);
    if (ran) {
      (*folder)->make_private(part_name);
      (*folder)->rename(part_name, name);
    }
    (*folder)->remove(part_name);
    // Looks for the finished file instead of at `ran`: a parallel request for the same key may
    // have put it there even though this run failed.
    if (!(*folder)->holds(name)) return Err{failed("no se pudo sacar el sonido")};
  }
  const fs::path rendition = (*folder)->for_page(name);
  if (!(*folder)->page_reaches(name) || !admit_to_page(app, rendition)) {
    return Err{failed("no se pudo autorizar el sonido")};
  }
  return rendition;
}

}  // namespace brova::playback
