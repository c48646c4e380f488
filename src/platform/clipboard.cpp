/*
 * Formats one file URI as the bytes each clipboard target carries.
 */
#include "platform/clipboard.h"

namespace brova::platform {

std::string uri_list_data(const std::string& uri) { return uri + "\r\n"; }

std::string copied_files_data(const std::string& uri) { return "copy\n" + uri; }

}  // namespace brova::platform
