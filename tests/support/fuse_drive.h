#pragma once
// A FAT, exFAT or NTFS drive image mounted through FUSE the way a desktop
// mounts a stick: the user's own files (uid and gid), readable by all
// (umask 022); or open to all, as ntfs-3g mounts NTFS by default (every
// file 0777, nothing checked) and exFAT with umask 000. The kernel here has
// no FAT, exFAT or NTFS driver, so FUSE serves them: exFAT and NTFS from a
// loop device (as fuseblk), FAT straight from the image file.
// Unmounted and detached with the object; `mounted()` is false where FUSE,
// loop devices or the tools are missing, and the test then skips.
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::testing {

class FuseDrive {
 public:
  enum class Format { exfat, fat, ntfs };
  enum class Access { users_own, open_to_all };

  explicit FuseDrive(Format format, Access access = Access::users_own)
      : image_(dir_ / "drive.img"), mount_point_(dir_ / "drive") {
    if (!std::filesystem::exists("/dev/fuse")) return;
    std::filesystem::create_directory(mount_point_);
    const std::string image = shell_quoted(image_.string());
    const std::string owner = "uid=" + std::to_string(::getuid()) + ",gid=" + std::to_string(::getgid()) +
                              (access == Access::users_own ? ",umask=022" : ",umask=000");
    if (!run("truncate -s 16M " + image)) return;
    if (format == Format::exfat) {
      if (!run("mkfs.exfat " + image) || !attach_loop()) return;
      mount_ = "mount.exfat-fuse -o " + owner + " " + shell_quoted(loop_) + " " + point();
    } else if (format == Format::ntfs) {
      if (!run("mkntfs -F -Q -q " + image) || !attach_loop()) return;
      // ntfs-3g's own default: no owner or mask given, nothing checked.
      const std::string options = access == Access::users_own ? "-o " + owner + " " : "";
      mount_ = "ntfs-3g " + options + shell_quoted(loop_) + " " + point();
    } else {
      if (!run("mkfs.vfat " + image)) return;
      mount_ = "fusefat -o rw+," + owner + " " + image + " " + point();
    }
    mounted_ = run(mount_);
  }
  ~FuseDrive() {
    if (mounted_ && !run("fusermount -u " + point())) run("fusermount -u -z " + point());
    if (!loop_.empty()) run("losetup -d " + shell_quoted(loop_));
  }
  FuseDrive(const FuseDrive&) = delete;
  FuseDrive& operator=(const FuseDrive&) = delete;

  bool mounted() const { return mounted_; }
  // Unplugged and plugged in again: the drive mounted anew, as it was.
  bool remount() {
    if (!mounted_ || !run("fusermount -u " + point())) return false;
    mounted_ = run(mount_);
    return mounted_;
  }
  const std::filesystem::path& path() const { return mount_point_; }

 private:
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  std::string point() const { return shell_quoted(mount_point_.string()); }

  bool attach_loop() {
    FILE* out = ::popen(("losetup -f --show " + shell_quoted(image_.string()) + " 2>/dev/null").c_str(), "r");
    if (!out) return false;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    ::pclose(out);
    if (!read) return false;
    loop_ = line;
    while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' ')) loop_.pop_back();
    return loop_.starts_with("/dev/loop");
  }

  ScratchDir dir_;
  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  std::string loop_;
  std::string mount_;  // the command that mounts it
  bool mounted_ = false;
};

}  // namespace brova::testing
