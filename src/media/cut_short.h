#pragma once
// A file whose media data ends before its own index says: an MP4, MOV or
// M4A file whose download or copy stopped part way. Its index still lists
// the whole length, so it opens as whole while its later part is not there.

namespace brova::media {

// Whether the ISO media file (MP4, MOV, M4A, 3GP) open for reading at `fd`
// misses data it needs: its index ("moov") runs past the end, a sample its
// tables place lies past the end, or, where no whole index comes first or
// the file is made of fragments, the media data ("mdat", "moof") runs past
// the end. Bytes after the boxes it needs (junk, a box of any size appended)
// do not count. Other files, and files that cannot be read, are not judged:
// false.
bool ends_before_its_media(int fd);

}  // namespace brova::media
