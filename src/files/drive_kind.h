#pragma once
// Which names the drive holding a folder can take. A Linux file system holds
// every name but "/" and NUL; FAT, exFAT and NTFS (the drives that travel
// between computers: sticks, memory cards, external disks), whether the
// kernel or a FUSE program serves them, hold fewer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brova::files {

enum class DriveKind {
  posix,       // any name of at most 255 bytes without "/" (and whatever cannot be told apart)
  fat_family,  // FAT, exFAT, NTFS
};

// The kind of the file system that holds `folder`. A folder that cannot be
// looked at, or a FUSE file system that does not tell what it serves, counts
// as posix: then the write itself reports a name the drive refuses.
DriveKind drive_kind(const std::filesystem::path& folder);

// Whether a drive of `kind` can hold `name` as a file name. Every drive:
// not empty, "." or "..", no "/" or NUL, at most 255 bytes. The FAT family
// also: at most 255 UTF-16 units, no control character, none of
// : * ? " < > | \, no dot or blank at the end, and not a reserved device
// name (con, prn, aux, nul, com1-com9, lpt1-lpt9, before the first dot),
// which programs elsewhere cannot open.
bool drive_holds_name(std::string_view name, DriveKind kind);

// The kind a file-system type names, as mountinfo ("vfat", "fuse.exfat",
// "fuseblk.ntfs-3g") or udev ("exfat") writes it; none for a FUSE type
// without subtype or a type not known to hold fewer names.
std::optional<DriveKind> kind_of_type_name(std::string_view type);

// The file-system type and the source of the mount whose device is
// major:minor in a /proc/self/mountinfo text; none when it is not listed.
struct MountEntry {
  std::string type;
  std::string source;
};
std::optional<MountEntry> find_mount(std::string_view mountinfo, unsigned major, unsigned minor);

}  // namespace brova::files
