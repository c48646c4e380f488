/*
 * Decides which file names a folder's drive can take. drive_kind asks statfs first and is done
 * unless the answer is FUSE; then it goes on to the mount table, udev's record and at last the
 * first sector of the device, each tried only when the one before does not settle the matter.
 * Steps that fail or find nothing end in posix, the kind with fewer limits. drive_holds_name asks
 * the system nothing: it tests a name against a kind the caller already has.
 */
#include "files/drive_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "files/free_path.h"
#include "files/utf8.h"
#include "files/whole_file.h"
#include "platform/read_at.h"
#include "platform/unique_fd.h"

namespace brova::files {
namespace {

// statfs f_type values.
constexpr std::int64_t kMsdosMagic = 0x4d44;  // vfat and msdos
constexpr std::int64_t kExfatMagic = 0x2011BAB0;
constexpr std::int64_t kNtfsMagic = 0x5346544e;
constexpr std::int64_t kNtfs3Magic = 0x7366746e;
constexpr std::int64_t kFuseMagic = 0x65735546;

constexpr std::array<std::string_view, 10> kFatFamilyTypes = {
    "vfat", "msdos", "fat", "exfat", "ntfs", "ntfs3", "ntfs-3g", "lowntfs-3g", "fusefat", "exfat-fuse"};

constexpr std::array<std::string_view, 22> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
constexpr std::string_view kFatForbiddenChars = "<>:\"/\\|?*";

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // toupper is undefined for negative values, which bytes above 0x7F are where char is signed,
    // hence the casts.
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  });
}

bool fat_family_holds(std::string_view name) {
  const std::u32string chars = decode_utf8_lossy(name);
  std::size_t utf16_units = 0;
  for (char32_t cp : chars) {
    // A character above 0xFFFF is a surrogate pair in UTF-16: U+1F600 counts 2 units, U+00E9
    // counts 1.
    utf16_units += cp > 0xFFFF ? 2 : 1;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    // The bound on cp must come before the cast: without it U+012A would be cut to 0x2A and taken
    // for "*".
    if (cp < 0x80 && kFatForbiddenChars.find(static_cast<char>(cp)) != std::string_view::npos) return false;
  }
  // back() needs at least one character; drive_holds_name turns an empty name away before it calls
  // this.
  if (utf16_units > 255 || chars.back() == U' ' || chars.back() == U'.') return false;
  // Without a dot, find gives npos and the whole name is the base. "con .tar.gz" gives "con ",
  // then "con" once the blank is cut, and is refused; "console.txt" gives "console" and passes.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return std::ranges::none_of(kReservedDeviceNames,
                              [&](std::string_view reserved) { return equals_ascii_ignoring_case(base, reserved); });
}

std::optional<DriveKind> kind_of_magic(std::int64_t type) {
  switch (type) {
    case kMsdosMagic:
    case kExfatMagic:
    case kNtfsMagic:
    case kNtfs3Magic: return DriveKind::fat_family;
    // The FUSE magic says nothing of the drive behind it, so none here sends drive_kind on to the
    // mount table, while an unlisted magic is posix at once.
    case kFuseMagic: return std::nullopt;
    default: return DriveKind::posix;
  }
}

// mountinfo writes a blank, tab, line feed and backslash in a field as "\" and three octal digits.
std::string unescape_field(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // All three digits must lie within the field; a backslash without them is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Splits at runs of blanks and yields no empty fields. The views point into the text behind `line`
// and are good only as long as that text lives.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ') ++end;
    if (end > i) fields.push_back(line.substr(i, end - i));
    i = end;
  }
  return fields;
}

// ID_FS_TYPE of udev's record of block device `device`, where udev keeps one.
std::optional<std::string> udev_fs_type(dev_t device) {
  const auto record = read_whole_file(fmt::format("/run/udev/data/b{}:{}", major(device), minor(device)));
  if (record.status != ReadStatus::ok) return std::nullopt;
  constexpr std::string_view kKey = "E:ID_FS_TYPE=";
  std::string_view text = record.bytes;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Returns a copy, since the view points into `record`, which ends with this function.
    if (line.starts_with(kKey)) return std::string(line.substr(kKey.size()));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The file system named by the first sector of block device `device` at
// `source`: opened only when it is that very block device (never a FIFO or
// another file a FUSE program named as its source), and only where this
// user may read it.
std::optional<DriveKind> boot_sector_kind(const std::string& source, dev_t device) {
  // What the source names is learned only after the open, so the flags guard the open itself:
  // O_NONBLOCK keeps it from waiting for a FIFO's writer, O_NOCTTY keeps a terminal from becoming
  // the controlling one, and O_NOFOLLOW fails on a final link.
  platform::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  struct stat st {};
  // Checked on the descriptor, not the name, so the file judged is the file read. st_rdev is the
  // device a node stands for; st_dev would be the file system the node lies on.
  if (::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device) return std::nullopt;
  std::array<char, 512> sector{};
  if (!platform::read_all_at(fd.get(), sector.data(), sector.size(), 0)) return std::nullopt;
  const std::string_view text(sector.data(), sector.size());
  // FAT12 and FAT16 keep their type text at byte 54, FAT32 at byte 82 behind its longer header;
  // exFAT and NTFS put a name padded to 8 bytes at byte 3.
  const bool fat = text.substr(54, 3) == "FAT" || text.substr(82, 5) == "FAT32";
  if (text.substr(3, 8) == "EXFAT   " || text.substr(3, 8) == "NTFS    " || fat) return DriveKind::fat_family;
  return std::nullopt;
}

}  // namespace

bool drive_holds_name(std::string_view name, DriveKind kind) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  return kind == DriveKind::posix || fat_family_holds(name);
}

std::optional<DriveKind> kind_of_type_name(std::string_view type) {
  // The prefixes include the dot: "fuseblk.ntfs-3g" becomes "ntfs-3g" and is found, while a bare
  // "fuseblk" stays whole and gives none, which lets drive_kind ask the device.
  for (std::string_view fuse : {"fuse.", "fuseblk."}) {
    if (type.starts_with(fuse)) type.remove_prefix(fuse.size());
  }
  if (std::ranges::find(kFatFamilyTypes, type) != kFatFamilyTypes.end()) return DriveKind::fat_family;
  return std::nullopt;
}

std::optional<MountEntry> find_mount(std::string_view mountinfo, unsigned major_number, unsigned minor_number) {
  const std::string device = fmt::format("{}:{}", major_number, minor_number);
  while (!mountinfo.empty()) {
    const auto end = mountinfo.find('\n');
    const auto fields = fields_of(mountinfo.substr(0, end));
    // Moves past the line before it is tested, so that `continue` below cannot meet the same line
    // again.
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    // ID, parent ID, major:minor, root, mount point, options, optional fields, "-", type, source, …
    const auto separator = std::ranges::find(fields, std::string_view("-"));
    // Three fields are needed from the "-" on: itself, the type and the source. With no "-" the
    // difference is 0 and the line is skipped.
    if (fields.size() < 3 || fields[2] != device || fields.end() - separator < 3) continue;
    // Unescaped only after the split, so a source with "\040" in it stays one field.
    return MountEntry{unescape_field(separator[1]), unescape_field(separator[2])};
  }
  return std::nullopt;
}

DriveKind drive_kind(const std::filesystem::path& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return DriveKind::posix;
  if (auto kind = kind_of_magic(static_cast<std::int64_t>(fs.f_type))) return *kind;
  // FUSE: the mount table names what the program serves, by subtype or by
  // the block device it reads.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return DriveKind::posix;
  const auto mountinfo = read_whole_file("/proc/self/mountinfo");
  if (mountinfo.status != ReadStatus::ok) return DriveKind::posix;
  const auto mount = find_mount(mountinfo.bytes, major(st.st_dev), minor(st.st_dev));
  if (!mount) return DriveKind::posix;
  if (auto kind = kind_of_type_name(mount->type)) return *kind;
  if (mount->type != "fuseblk") return DriveKind::posix;
  // A FUSE block device's number is the mount's own.
  if (auto type = udev_fs_type(st.st_dev)) return kind_of_type_name(*type).value_or(DriveKind::posix);
  return boot_sector_kind(mount->source, st.st_dev).value_or(DriveKind::posix);
}

}  // namespace brova::files
