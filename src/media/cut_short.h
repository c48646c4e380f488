#pragma once
// A file whose data ends before its own boxes say: an MP4, MOV or M4A file
// whose download or copy stopped part way. Its index still lists the whole
// length, so it opens as whole while its later part is not there.
#include <filesystem>

namespace brova::media {

// Whether the ISO media file (MP4, MOV, M4A, 3GP) at `path` has a top-level
// box that runs past the file's end. Other files, and files that cannot be
// read, are not judged: false.
bool ends_before_its_boxes(const std::filesystem::path& path);

}  // namespace brova::media
