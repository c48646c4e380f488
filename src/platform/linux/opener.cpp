/*
 * Opens files and links with the user's default programs through GIO, and shows files in the file
 * manager. The program is looked up before it is launched, so that a missing one can be told from
 * a failed start. Launches made here use launch_context, which drops the variables registered with
 * keep_from_launched_programs; a name affects only launches that come after it. Revealing a file
 * asks a running file manager over D-Bus first and falls back to opening the parent folder.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_uri.h"

namespace brova::platform {
namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GText = std::unique_ptr<char, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes ownership of the error: the text is copied out before the error is freed, so the caller
// must not use it again. Null gives a general text.
std::string take_message(GError* raw) {
  GErrorPtr error(raw);
  return error ? error->message : "error desconocido";
}

// Guards kept_names, which any thread may extend while another prepares a launch.
std::mutex kept_mutex;
std::vector<std::string> kept_names;

using LaunchContext = std::unique_ptr<GAppLaunchContext, decltype(&g_object_unref)>;

// A launched program gets the environment without what was set for this one.
LaunchContext launch_context() {
  LaunchContext context(g_app_launch_context_new(), g_object_unref);
  std::lock_guard lock(kept_mutex);
  // Changes only the environment handed to the launched program; this process keeps its variables.
  for (const auto& name : kept_names) g_app_launch_context_unsetenv(context.get(), name.c_str());
  return context;
}

Status<> launch_default(const std::string& uri) {
  auto context = launch_context();
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &error)) return err(take_message(error));
  return ok_unit();
}

Err<OpenError> open_failed(std::string detail) { return Err{OpenError{OpenError::Kind::failed, std::move(detail)}}; }

}  // namespace

void keep_from_launched_programs(std::string name) {
  std::lock_guard lock(kept_mutex);
  if (std::find(kept_names.begin(), kept_names.end(), name) == kept_names.end()) kept_names.push_back(std::move(name));
}

Status<OpenError> open_with_default(const std::filesystem::path& file) {
  auto uri = file_uri(file);
  if (!uri) return open_failed(uri.error());
  // The default program is looked up first, so that a type no program is set
  // for is told apart from a file that is gone or a program that fails.
  std::unique_ptr<GFile, decltype(&g_object_unref)> target(g_file_new_for_path(file.c_str()), g_object_unref);
  GError* error = nullptr;
  std::unique_ptr<GAppInfo, decltype(&g_object_unref)> handler(
      g_file_query_default_handler(target.get(), nullptr, &error), g_object_unref);
  if (!handler) {
    const bool none = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
    std::string detail = take_message(error);
    if (none) return Err{OpenError{OpenError::Kind::no_program, std::move(detail)}};
    return open_failed(std::move(detail));
  }
  // A list of one element on the stack. It borrows the text of uri, which must outlive the launch
  // call below.
  GList uris{uri->data(), nullptr, nullptr};
  auto context = launch_context();
  if (!g_app_info_launch_uris(handler.get(), &uris, context.get(), &error)) return open_failed(take_message(error));
  return ok_unit();
}

Status<> open_uri(std::string_view uri) {
  std::string text(uri);
  GText scheme(g_uri_parse_scheme(text.c_str()));
  if (!scheme) return err("no es un enlace: " + text);
  // Refuse before launching when no program handles the scheme, so that the
  // caller can tell "nothing registered" from a failed start.
  std::unique_ptr<GAppInfo, decltype(&g_object_unref)> handler(
      g_app_info_get_default_for_uri_scheme(scheme.get()), g_object_unref);
  if (!handler) return err(std::string("ningún programa abre ") + scheme.get() + ":");
  return launch_default(text);
}

Status<OpenError> reveal_in_file_manager(const std::filesystem::path& file) {
  auto uri = file_uri(file);
  if (!uri) return open_failed(uri.error());
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri->c_str());
    // Without auto start only a file manager already on the bus is asked, and the call blocks for
    // at most 5000 ms. It consumes the argument variant and the builder, so neither is freed here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
        &error);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return ok_unit();
    }
  }
  // A missing bus or a refused call is not reported; the result of the fallback alone reaches the
  // caller.
  if (error) g_error_free(error);
  auto opened = open_with_default(file.parent_path());
  // Here the thing opened is a folder, so having no program for it means having no file manager.
  if (!opened && opened.error().kind == OpenError::Kind::no_program) opened.error().kind = OpenError::Kind::no_file_manager;
  return opened;
}

}  // namespace brova::platform
