// Sounds from memory through the PulseAudio server: one thread plays the
// queued images in order, each on a connection of its own that is closed
// once the sound has drained.
#include <deque>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "core/runtime.h"
#include "platform/linux/pulse_connection.h"
#include "platform/sound_player.h"

namespace brova::platform {
namespace {

using Image = std::shared_ptr<const std::vector<std::uint8_t>>;

// Blocks until the whole sound has been heard or the stream fails.
Status<> play_pcm(const WavPcm& pcm) {
  auto connection = PulseConnection::open();
  if (!connection) return err(connection.error());
  PulseConnection& pulse = **connection;
  // Declared after the connection, so it is released before the connection is destroyed.
  PulseConnection::Lock lock(pulse);
  pa_sample_spec format{PA_SAMPLE_S16LE, pcm.sample_rate, static_cast<std::uint8_t>(pcm.channels)};
  if (!pa_sample_spec_valid(&format)) return err(std::string("formato de sonido no válido"));
  pa_stream* stream = pa_stream_new(pulse.context(), "Brova", &format, nullptr);
  if (!stream) return err(pulse.last_error());
  auto wake = [](pa_stream*, void* c) { static_cast<PulseConnection*>(c)->signal(); };
  pa_stream_set_state_callback(stream, wake, &pulse);
  // Runs when the server can take more data, and wakes the write loop below.
  pa_stream_set_write_callback(stream, [](pa_stream*, size_t, void* c) { static_cast<PulseConnection*>(c)->signal(); },
                               &pulse);
  // The lambda brings each early return to the same stream cleanup below it.
  auto result = [&]() -> Status<> {
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
      return err(pulse.last_error());
    for (;;) {
      auto state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return err(pulse.last_error());
      pulse.wait();
    }
    std::size_t written = 0;
    while (written < pcm.data.size()) {
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return err(pulse.last_error());
      std::size_t room = pa_stream_writable_size(stream);
      // Zero means the buffer is full and the largest size_t means an error. Both wait, and the
      // state check above then ends the loop if the stream has failed.
      if (room == 0 || room == static_cast<std::size_t>(-1)) {
        pulse.wait();
        continue;
      }
      // With 100000 bytes to play and room for 65536 each time, the pieces are 65536 and 34464
      // bytes.
      std::size_t piece = std::min(room, pcm.data.size() - written);
      if (pa_stream_write(stream, pcm.data.data() + written, piece, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return err(pulse.last_error());
      written += piece;
    }
    // Disconnecting without a drain would cut off the sound still in the server's buffer.
    pulse.finish(pa_stream_drain(
        stream, [](pa_stream*, int, void* c) { static_cast<PulseConnection*>(c)->signal(); }, &pulse));
    return ok_unit();
  }();
  // The callbacks go first, so that disconnecting does not call them again.
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  return result;
}

class SoundServerPlayer final : public SoundPlayer {
 public:
  // A sound that is playing is finished before the join returns; those still queued are dropped.
  ~SoundServerPlayer() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void play(Image image) override {
    if (!image) return;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queued_.push_back(std::move(image));
    // The thread starts with the first sound, so a player that is never used costs none.
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {  // no sound then, like a missing server
        // Without a thread nothing would empty the queue. The next play() tries to start one
        // again.
        queued_.clear();
        return;
      }
    }
    changed_.notify_all();
  }

 private:
  void run() {
    set_thread_name("brova-chimes");
    for (;;) {
      Image image;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        // Checked before the queue, so stopping wins over waiting sounds.
        if (stopping_) return;
        image = std::move(queued_.front());
        queued_.pop_front();
      }
      // Runs without the lock, so play() can queue more meanwhile. An unreadable image or a failed
      // playback is skipped and the loop goes on.
      if (auto pcm = read_wav_pcm(*image)) (void)play_pcm(*pcm);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Image> queued_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<SoundPlayer> sound_server_player() { return std::make_shared<SoundServerPlayer>(); }

}  // namespace brova::platform
