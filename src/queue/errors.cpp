#include "queue/errors.h"

#include <cerrno>

#include <algorithm>
#include <array>
#include <cctype>

#include "ffmpeg/args.h"
#include "files/drive_kind.h"
#include "files/free_path.h"
#include "files/path_rules.h"
#include "files/utf8.h"

namespace brova::queue {
namespace {

JobError invalid(std::string text) { return {JobErrorKind::invalid_job, std::move(text)}; }

}  // namespace

Status<JobError> validate_job(const JobSpec& spec, files::DriveKind drive) {
  if (!spec.output.is_absolute()) return Err{invalid("la salida no es una ruta absoluta")};
  std::string output_text = spec.output.string();
  auto name = files::file_name(output_text);
  // A last component of "." or ".." (or a trailing separator) is no file name.
  if (!name || output_text.ends_with('/') || spec.output.filename() == "." ||
      spec.output.filename() == "..") {
    return Err{invalid("la salida no tiene nombre de archivo")};
  }
  // Without "-f" before it, ffmpeg picks the muxer by the output's extension.
  const bool muxer_named = spec.args.size() >= 3 && spec.args[spec.args.size() - 3] == "-f";
  if (muxer_named ? !files::drive_holds_name(*name, drive) : !output_name_usable(spec.output, drive)) {
    return Err{JobError{JobErrorKind::bad_name, {}}};
  }
  if (spec.args.empty() || spec.args.back() != output_text) {
    return Err{invalid("el último argumento no es la salida")};
  }
  for (const auto& aux : spec.aux_files) {
    if (!aux.path.is_absolute()) return Err{invalid("un archivo auxiliar no es una ruta absoluta")};
  }
  for (const auto& aux : spec.aux_files) {
    if (files::same_path(aux.path.string(), output_text)) {
      return Err{invalid("un archivo auxiliar coincide con la salida")};
    }
  }
  return ok_unit();
}

bool output_name_usable(const std::filesystem::path& output, files::DriveKind drive) {
  return files::drive_holds_name(output.filename().native(), drive) && ffmpeg::is_media_file_name(output);
}

std::filesystem::path temp_output_path(const std::filesystem::path& output) {
  std::string name = output.filename().string();
  auto parts = files::split_file_name(name);
  // The name's own bytes, UTF-8 or not.
  const std::string stem(parts.stem);
  return output.parent_path() / files::temp_name(stem, parts.extension.value_or(""));
}

std::vector<std::string> replace_output_arg(std::vector<std::string> args,
                                            const std::filesystem::path& temp) {
  if (!args.empty()) args.back() = temp.string();
  return args;
}

namespace {

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum(unsigned char c) { return is_letter(c) || (c >= '0' && c <= '9'); }

// Where a path starts at `i`, and from which offset its ending ":" is looked for.
std::optional<std::size_t> path_start(std::string_view line, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(line[k]); };
  unsigned char before = i == 0 ? 0 : at(i - 1);
  // A drive path: "C:\" or "C:/" at the start of a word.
  if (is_letter(at(i)) && at(i + 1) == ':' && (at(i + 2) == '\\' || at(i + 2) == '/') &&
      (i == 0 || !is_alnum(before))) {
    return 2;
  }
  // A UNC or device path: two backslashes not inside a longer run.
  if (at(i) == '\\' && at(i + 1) == '\\' && (i == 0 || before != '\\')) return 2;
  // This platform's absolute paths: "/" opening the line or after a blank,
  // a quote, a bracket or "=" (not the "/" of "kb/s", "N/A" or "1/25").
  if (at(i) == '/' && (i == 0 || std::isspace(before) || std::string_view("'\"([<=,:").find(
                                                             static_cast<char>(before)) !=
                                                             std::string_view::npos)) {
    return 1;
  }
  return std::nullopt;
}

}  // namespace

std::string redact_error_paths(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (line.size() - i < 3) break;
    auto search_from = path_start(line, i);
    if (!search_from) {
      out += line[i++];
      continue;
    }
    out += "<path>";
    auto colon = line.find(':', i + *search_from);
    i = colon == std::string_view::npos ? line.size() : colon;
  }
  out.append(line.substr(std::min(i, line.size())));
  return out;
}

std::string name_open_errors(std::string_view error_output, const std::vector<std::string>& args) {
  std::string named(error_output);
  // Any reason counts ("No such file or directory", "Permission denied",
  // "Read-only file system", ...): newer versions name every failed open.
  auto names_file = [&](const std::string& path) {
    std::string line = path + ": ";
    for (auto at = error_output.find(line); at != std::string_view::npos; at = error_output.find(line, at + 1)) {
      if (at == 0 || error_output[at - 1] == '\n') return true;  // the line starts with the path
    }
    return false;
  };
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-i" && names_file(args[i + 1])) named += "\nError opening input file.";
  }
  if (!args.empty() && names_file(args.back())) named += "\nError opening output file.";
  return named;
}

JobErrorKind write_error_kind(int code) {
  switch (code) {
    case EROFS: return JobErrorKind::read_only;
    case ENOSPC:
    case EDQUOT: return JobErrorKind::disk_full;
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL: return JobErrorKind::name_on_drive;
    // A FUSE drive whose program ended, a stick pulled out, a failing disk.
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
    case EIO:
    case ESTALE:
    case ESHUTDOWN: return JobErrorKind::drive_gone;
    default: return JobErrorKind::cannot_write;
  }
}

JobErrorKind classify_ffmpeg_error(std::string_view error_output) {
  std::string text;
  text.reserve(error_output.size() + 64);
  std::size_t start = 0;
  bool first = true;
  while (start <= error_output.size()) {
    auto end = error_output.find('\n', start);
    std::string_view line =
        error_output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    if (!first) text += '\n';
    text += redact_error_paths(line);
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Lower case for the ASCII words looked for (bytes above 127 are kept).
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
  auto has_any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), has);
  };

  if (has("no space left on device")) return JobErrorKind::disk_full;
  if (has_any({"error while opening encoder", "could not open encoder", "initializeencoder failed",
               "openencodesessionex failed", "no capable devices found",
               "error creating a mfx session", "failed to initialize encoder",
               "error initializing output stream", "unknown encoder"})) {
    return JobErrorKind::encoder_init;
  }
  bool in = has("error opening input");
  bool out = has("error opening output");
  bool not_found = has("no such file or directory");
  bool denied = has("permission denied");
  if (not_found) {
    if (in) return JobErrorKind::input_unavailable;
    if (out) return JobErrorKind::cannot_write;
  } else {
    if (in && denied) return JobErrorKind::input_unavailable;
    if (out && denied) return JobErrorKind::cannot_write;
  }
  if (has_any({"invalid data found when processing input", "moov atom not found",
               "error while decoding", "corrupt", "invalid nal unit", "error reading header",
               "truncated"})) {
    return JobErrorKind::corrupt;
  }
  if (out) return JobErrorKind::cannot_write;
  if (denied) return JobErrorKind::cannot_write;
  if (in) return JobErrorKind::input_unavailable;
  if (not_found) return JobErrorKind::input_unavailable;
  return JobErrorKind::other;
}

}  // namespace brova::queue
