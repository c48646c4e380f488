/*
 * Turns an absolute path into a file URI through GLib, which escapes characters such as spaces; a
 * relative path or a failed conversion gives an error text instead.
 */
#include "platform/file_uri.h"

#include <gio/gio.h>

#include <memory>

namespace brova::platform {

Result<std::string> file_uri(const std::filesystem::path& file) {
  if (!file.is_absolute()) return err("la ruta no es absoluta: " + file.string());
  GError* error = nullptr;
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, &error), g_free);
  if (!uri) {
    std::string message = error ? error->message : "error desconocido";
    if (error) g_error_free(error);
    return err(message);
  }
  return std::string(uri.get());
}

}  // namespace brova::platform
