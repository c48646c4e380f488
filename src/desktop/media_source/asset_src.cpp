// GStreamer source for "brova-asset" URIs, loaded by the web view's media
// pipeline (see protocol.h): it asks the program for the admitted file and
// reads it with random access so that media elements can seek.
// GST_PLUGIN_DEFINE names the package through this macro.
#define PACKAGE "brova"
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "desktop/media_source/media_request.h"
#include "desktop/media_source/protocol.h"
#include "platform/read_at.h"

namespace {

// State of one source element. `uri` is a copy owned here, `fd` is -1 whenever no file is open,
// and `size` is the file length taken once in asset_start.
struct BrovaAssetSrc {
  GstBaseSrc parent;
  gchar* uri;
  int fd;
  guint64 size;
};

struct BrovaAssetSrcClass {
  GstBaseSrcClass parent_class;
};

void uri_handler_init(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(BrovaAssetSrc, brova_asset_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, uri_handler_init))

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

BrovaAssetSrc* self_of(gpointer object) { return reinterpret_cast<BrovaAssetSrc*>(object); }

// Fetches the descriptor for the stored URI through the socket named in the environment and takes
// the length from fstat. A missing URI or variable leaves `fd` at -1 and ends in the same
// NOT_FOUND error as a failed request.
gboolean asset_start(GstBaseSrc* base) {
  BrovaAssetSrc* self = self_of(base);
  const char* socket_path = g_getenv(BROVA_MEDIA_SOCKET_ENV);
  int fd = self->uri && socket_path ? brova::desktop::request_media_file(socket_path, self->uri) : -1;
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    // fstat can fail on a valid descriptor, which `self` does not own yet, so nobody else would
    // close it.
    if (fd >= 0) close(fd);
    GST_ELEMENT_ERROR(base, RESOURCE, NOT_FOUND, ("not found: %s", self->uri ? self->uri : ""), (nullptr));
    return FALSE;
  }
  self->fd = fd;
  self->size = static_cast<guint64>(info.st_size);
  return TRUE;
}

gboolean asset_stop(GstBaseSrc* base) {
  BrovaAssetSrc* self = self_of(base);
  if (self->fd >= 0) close(self->fd);
  // Without the reset asset_finalize would close the same number again, which by then may belong
  // to another file.
  self->fd = -1;
  return TRUE;
}

gboolean asset_get_size(GstBaseSrc* base, guint64* size) {
  BrovaAssetSrc* self = self_of(base);
  // Before start and after stop there is no file, so the length is reported as unknown rather than
  // as a stale value.
  if (self->fd < 0) return FALSE;
  *size = self->size;
  return TRUE;
}

gboolean asset_is_seekable(GstBaseSrc*) { return TRUE; }

// Fills one buffer from the absolute offset the base class passes in. No read position is kept
// here, so a seek needs no work beyond the next call's offset.
GstFlowReturn asset_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  BrovaAssetSrc* self = self_of(base);
  // Must come before the subtraction below, which is unsigned and would wrap for an offset past
  // the end.
  if (offset >= self->size) return GST_FLOW_EOS;
  // With a size of 10000, an offset of 8192 and a length of 4096, only 1808 bytes are asked for.
  gsize wanted = static_cast<gsize>(std::min<guint64>(length, self->size - offset));
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  const ssize_t got = brova::platform::read_at(self->fd, map.data, wanted, static_cast<off_t>(offset));
  gst_buffer_unmap(buffer, &map);
  if (got < 0) {
    GST_ELEMENT_ERROR(base, RESOURCE, READ, (nullptr), ("read failed"));
    return GST_FLOW_ERROR;
  }
  // Reached when the file has become shorter since asset_start measured it; the stream then ends
  // early without an error.
  if (got == 0) return GST_FLOW_EOS;
  // A read may return less than the buffer holds, and the unfilled tail must not go downstream.
  // For 1808 bytes at 8192 the end offset becomes 10000.
  gst_buffer_resize(buffer, 0, got);
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + static_cast<guint64>(got);
  return GST_FLOW_OK;
}

// Also closes the file when the element goes away without asset_stop. The parent's finalize comes
// last because it tears down the instance itself.
void asset_finalize(GObject* object) {
  BrovaAssetSrc* self = self_of(object);
  g_free(self->uri);
  if (self->fd >= 0) close(self->fd);
  G_OBJECT_CLASS(brova_asset_src_parent_class)->finalize(object);
}

void brova_asset_src_class_init(BrovaAssetSrcClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = asset_finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Brova asset source", "Source/File",
                                        "Reads the files the program admitted", "Brova");
  gst_element_class_add_static_pad_template(element, &src_template);
  GstBaseSrcClass* source = GST_BASE_SRC_CLASS(klass);
  source->start = asset_start;
  source->stop = asset_stop;
  source->get_size = asset_get_size;
  source->is_seekable = asset_is_seekable;
  source->fill = asset_fill;
}

void brova_asset_src_init(BrovaAssetSrc* self) {
  self->uri = nullptr;
  self->fd = -1;
  self->size = 0;
  // Makes the offsets and lengths given to asset_fill count bytes.
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
}

GstURIType uri_get_type(GType) { return GST_URI_SRC; }

// The caller gets a pointer to the array and does not free it, so it must be static; the null ends
// the list.
const gchar* const* uri_get_protocols(GType) {
  static const gchar* const protocols[] = {"brova-asset", nullptr};
  return protocols;
}

// The caller frees this copy; with no URI set, g_strdup passes the null through.
gchar* uri_get_uri(GstURIHandler* handler) { return g_strdup(self_of(handler)->uri); }

// The file is opened on the way from READY to PAUSED, so a later change would leave `fd` on the
// old file while `uri` names the new one.
gboolean uri_set_uri(GstURIHandler* handler, const gchar* uri, GError** error) {
  BrovaAssetSrc* self = self_of(handler);
  if (GST_STATE(self) != GST_STATE_NULL && GST_STATE(self) != GST_STATE_READY) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "cannot change the URI while playing");
    return FALSE;
  }
  g_free(self->uri);
  self->uri = g_strdup(uri);
  return TRUE;
}

void uri_handler_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = uri_get_type;
  handler->get_protocols = uri_get_protocols;
  handler->get_uri = uri_get_uri;
  handler->set_uri = uri_set_uri;
}

// The rank matters when GStreamer picks an element for a URI by itself: among handlers of a
// scheme, higher ranks are tried first.
gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "brovaassetsrc", GST_RANK_PRIMARY, brova_asset_src_get_type());
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, brovaasset, "Brova asset scheme source",
                  plugin_init, "1.0.0", "unknown", "brova", "brova")
