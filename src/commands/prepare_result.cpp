/*
 * Writes the answer by hand as JSON text, so the order of the appends is the order of the fields.
 */
#include "commands/prepare_result.h"

#include "commands/args.h"
#include "files/utf8.h"
#include "json/write.h"

namespace brova::commands {

Result<std::string> prepare_result_json(const std::filesystem::path& output, bool recodes_video,
                                        bool lowers_picture_depth) {
  const std::string& path = output.native();
  // Checked before any text is built, so a failure returns the error alone and never a
  // half-written object.
  if (!files::is_valid_utf8(path)) return err(std::string(kInvalidUtf8Path));
  std::string text = "{\"output\":";
  json::append_string(text, path);
  text += ",\"recodes_video\":";
  text += recodes_video ? "true" : "false";
  text += ",\"lowers_picture_depth\":";
  text += lowers_picture_depth ? "true" : "false";
  text += '}';
  return text;
}

}  // namespace brova::commands
