/*
 * Moves a path to the desktop's trash through GIO, reporting failure as a TrashError.
 */
#include "platform/trash.h"

#include <gio/gio.h>

namespace brova::platform {

Status<TrashError> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const bool moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return ok_unit();
  TrashError failure;
  if (error) {
    failure.in_use = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BUSY);
    // Copied before the error that owns the text is freed.
    failure.detail = error->message;
    g_error_free(error);
  }
  return Err{std::move(failure)};
}

}  // namespace brova::platform
