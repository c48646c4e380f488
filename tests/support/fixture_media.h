#pragma once
// The media files generated for the tests (tests/media/generate.sh); test
// binaries that read them declare FIXTURES media.
#include <string>

namespace brova::testing {

inline std::string media_path(const std::string& name) { return std::string(BROVA_TEST_MEDIA_DIR) + "/" + name; }

}  // namespace brova::testing
