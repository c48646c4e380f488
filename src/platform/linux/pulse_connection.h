#pragma once
// One connection to the PulseAudio server with its own event thread, as the
// capture and the sound player use it. Never starts a server of its own.
#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "core/result.h"

namespace brova::platform {

inline std::string pulse_error(int code) { return pa_strerror(code); }

// One connection to the server with its own event thread. Every call below
// takes the loop's lock; callbacks signal the waiting caller.
class PulseConnection {
 public:
  static Result<std::unique_ptr<PulseConnection>> open() {
    auto connection = std::unique_ptr<PulseConnection>(new PulseConnection());
    if (!connection->loop_) return err(std::string("sin bucle de PulseAudio"));
    connection->context_ = pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), "Brova");
    if (!connection->context_) return err(std::string("sin contexto de PulseAudio"));
    pa_context_set_state_callback(connection->context_, &PulseConnection::on_state, connection.get());
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return err(connection->last_error());
    if (pa_threaded_mainloop_start(connection->loop_) < 0) return err(std::string("sin hilo de PulseAudio"));
    connection->running_ = true;
    Lock lock(*connection);
    for (;;) {
      auto state = pa_context_get_state(connection->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return err(connection->last_error());
      connection->wait();
    }
    return connection;
  }

  ~PulseConnection() {
    if (running_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  struct Lock {
    explicit Lock(PulseConnection& c) : connection(c) { pa_threaded_mainloop_lock(c.loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(connection.loop_); }
    PulseConnection& connection;
  };

  pa_context* context() const { return context_; }
  void wait() { pa_threaded_mainloop_wait(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  std::string last_error() const { return pulse_error(pa_context_errno(context_)); }

  // Runs an operation to its end; call with the lock held.
  void finish(pa_operation* operation) {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) wait();
    pa_operation_unref(operation);
  }

 private:
  PulseConnection() : loop_(pa_threaded_mainloop_new()) {}
  static void on_state(pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
};

}  // namespace brova::platform
