#include "desktop/bounded_stream.h"

#include <algorithm>

namespace {

struct BrovaBoundedStream {
  GInputStream parent;
  GInputStream* base;
  guint64 remaining;
};

struct BrovaBoundedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BrovaBoundedStream, brova_bounded_stream, G_TYPE_INPUT_STREAM)

gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                    GError** error) {
  auto* self = reinterpret_cast<BrovaBoundedStream*>(stream);
  gsize wanted = static_cast<gsize>(std::min<guint64>(count, self->remaining));
  if (wanted == 0) return 0;
  gssize n = g_input_stream_read(self->base, buffer, wanted, cancellable, error);
  if (n > 0) self->remaining -= static_cast<guint64>(n);
  return n;
}

// Reads at once instead of on a worker thread: the base is a local file
// (page cache or a short disk read), and the web view asks for a few KiB at a
// time, so a thread hop per read would cost far more than the read itself.
void bounded_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                        GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  GError* error = nullptr;
  gssize n = bounded_read(stream, buffer, count, cancellable, &error);
  if (n < 0)
    g_task_return_error(task, error);
  else
    g_task_return_int(task, n);
  g_object_unref(task);
}

gssize bounded_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean bounded_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<BrovaBoundedStream*>(stream);
  return g_input_stream_close(self->base, cancellable, error);
}

void bounded_finalize(GObject* object) {
  auto* self = reinterpret_cast<BrovaBoundedStream*>(object);
  g_clear_object(&self->base);
  G_OBJECT_CLASS(brova_bounded_stream_parent_class)->finalize(object);
}

void brova_bounded_stream_class_init(BrovaBoundedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = bounded_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = bounded_read;
  G_INPUT_STREAM_CLASS(klass)->read_async = bounded_read_async;
  G_INPUT_STREAM_CLASS(klass)->read_finish = bounded_read_finish;
  G_INPUT_STREAM_CLASS(klass)->close_fn = bounded_close;
}

void brova_bounded_stream_init(BrovaBoundedStream* self) {
  self->base = nullptr;
  self->remaining = 0;
}

}  // namespace

namespace brova::desktop {

GInputStream* bounded_input_stream_new(GInputStream* base, std::uint64_t length) {
  auto* stream = static_cast<BrovaBoundedStream*>(g_object_new(brova_bounded_stream_get_type(), nullptr));
  stream->base = G_INPUT_STREAM(g_object_ref(base));
  stream->remaining = length;
  return G_INPUT_STREAM(stream);
}

}  // namespace brova::desktop
