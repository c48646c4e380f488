// Sound capture through the PulseAudio server (also what PipeWire's pulse
// service speaks). The computer's sound is the default output's monitor; a
// process's sound is its own playback stream where the server reports one
// for the process or one of its children (the server cannot mix a process
// tree for us), else the whole output, and it is looked up again whenever a
// new playback stream appears; a microphone is a source by name.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/linux/process_tree.h"
#include "platform/linux/pulse_connection.h"

namespace brova::platform {
namespace {

constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";

// Where a process's sound can be heard: its first playback stream (by the
// server's order) and the monitor of the output it plays on.
struct PlaybackStream {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t sink = PA_INVALID_INDEX;
  std::string monitor;
};

std::optional<PlaybackStream> playback_of(PulseConnection& connection, uint32_t pid) {
  struct Search {
    PulseConnection* connection;
    std::set<uint32_t> tree;
    std::optional<PlaybackStream> found;
  } search{&connection, process_tree(pid), std::nullopt};
  connection.finish(pa_context_get_sink_input_info_list(
      connection.context(),
      [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
        auto* s = static_cast<Search*>(data);
        if (eol || !info) return s->connection->signal();
        const char* owner = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (!owner || s->found) return;
        char* end = nullptr;
        unsigned long value = std::strtoul(owner, &end, 10);
        if (end && *end == '\0' && s->tree.contains(static_cast<uint32_t>(value)))
          s->found = PlaybackStream{info->index, info->sink, {}};
      },
      &search));
  if (!search.found) return std::nullopt;
  connection.finish(pa_context_get_sink_info_by_index(
      connection.context(), search.found->sink,
      [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* s = static_cast<Search*>(data);
        if (eol || !info) return s->connection->signal();
        s->found->monitor = info->monitor_source_name ? info->monitor_source_name : "";
      },
      &search));
  if (search.found->monitor.empty()) return std::nullopt;
  return search.found;
}

class PulseCapture final : public CaptureDevice {
 public:
  PulseCapture(std::unique_ptr<PulseConnection> connection, uint16_t channels)
      : connection_(std::move(connection)), channels_(channels) {}

  ~PulseCapture() override {
    PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Connects a corked record stream to `device` (none: the default source),
  // optionally limited to one playback stream; waits until it is ready.
  Status<> connect(const char* device, uint32_t monitor_of = PA_INVALID_INDEX) {
    PulseConnection::Lock lock(*connection_);
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kCaptureSampleRate, static_cast<uint8_t>(channels_)};
    pa_channel_map map;
    if (!pa_channel_map_init_auto(&map, channels_, PA_CHANNEL_MAP_DEFAULT)) pa_channel_map_init_extend(&map, channels_, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(connection_->context(), "Brova", &format, &map);
    if (!stream_) return err(connection_->last_error());
    if (monitor_of != PA_INVALID_INDEX) pa_stream_set_monitor_stream(stream_, monitor_of);
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* c) { static_cast<PulseConnection*>(c)->signal(); }, connection_.get());
    uint32_t frame = 4u * channels_;
    pa_buffer_attr attr{};
    // Some sources hand over two seconds at once, and more when the server
    // runs late: room for six before it drops any.
    attr.maxlength = 6 * kCaptureSampleRate * frame;
    attr.fragsize = kCaptureSampleRate / 100 * frame;  // 10 ms pieces
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // No interpolated timing: its smoothed clock does not follow a source
    // that hands over seconds at once (see capture_time).
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, device, &attr, flags) < 0) return err(connection_->last_error());
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return ok_unit();
      if (!PA_STREAM_IS_GOOD(state)) return err(connection_->last_error());
      connection_->wait();
    }
  }

  // Records `pid`'s sound from here on: its playback stream `playback`, or
  // the whole output without one; a new playback stream of the server makes
  // the capture look again.
  Status<> follow_process(uint32_t pid, const std::optional<PlaybackStream>& playback) {
    followed_pid_ = pid;
    Status<> connected = playback ? connect(playback->monitor.c_str(), playback->index) : connect(kDefaultMonitor);
    if (!connected) return connected;
    following_ = playback ? playback->index : PA_INVALID_INDEX;
    PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(
        connection_->context(),
        [](pa_context*, pa_subscription_event_type_t event, uint32_t, void* self) {
          const bool playback_stream =
              (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT;
          if (playback_stream && (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW)
            static_cast<PulseCapture*>(self)->new_playback_.store(true);
        },
        this);
    connection_->finish(pa_context_subscribe(
        connection_->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT,
        [](pa_context*, int, void* c) { static_cast<PulseConnection*>(c)->signal(); }, connection_.get()));
    return ok_unit();
  }

  Status<> start() override {
    started_ = true;
    PulseConnection::Lock lock(*connection_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return err(connection_->last_error());
    connection_->finish(pa_stream_cork(
        stream_, 0, [](pa_stream*, int, void* c) { static_cast<PulseConnection*>(c)->signal(); },
        connection_.get()));
    return ok_unit();
  }

  Result<uint64_t> next_packet_frames() override {
    if (new_playback_.exchange(false)) follow_new_playback();
    PulseConnection::Lock lock(*connection_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return err(connection_->last_error());
    size_t readable = pa_stream_readable_size(stream_);
    if (readable == static_cast<size_t>(-1)) return err(connection_->last_error());
    return static_cast<uint64_t>(readable / (4u * channels_));
  }

  Result<CapturePacket> read_packet() override {
    PulseConnection::Lock lock(*connection_);
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) return err(connection_->last_error());
    CapturePacket packet;
    if (bytes == 0) return packet;
    size_t frame = 4u * channels_;
    packet.frames = bytes / frame;
    packet.samples.assign(packet.frames * channels_, 0.0f);
    if (data) {
      std::memcpy(packet.samples.data(), data, packet.frames * frame);
    } else {
      packet.silent = true;  // a hole in the stream reads as silence
    }
    packet.time_100ns = capture_time(bytes);
    pa_stream_drop(stream_);
    return packet;
  }

  // When the first of the next `bytes` unread bytes was captured, from the
  // server's timing: when it was current, the sample at its write index was
  // captured the source's latency before (for a monitor, to be heard the
  // output's latency after), and every sample before it one sample's time
  // earlier. So a piece lands where it was captured however late it comes,
  // as a burst of seconds does. Timing that does not count the whole piece
  // yet is asked for anew first. Call with the lock held.
  std::optional<uint64_t> capture_time(size_t bytes) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (!counts_piece(timing, bytes)) {
      connection_->finish(pa_stream_update_timing_info(
          stream_, [](pa_stream*, int, void* c) { static_cast<PulseConnection*>(c)->signal(); }, connection_.get()));
      timing = pa_stream_get_timing_info(stream_);
      if (!counts_piece(timing, bytes)) return std::nullopt;
    }
    const auto frame = static_cast<int64_t>(4u * channels_);
    const int64_t frames_after = (timing->write_index - timing->read_index) / frame;  // the piece's first and on
    const int64_t when = static_cast<int64_t>(timing->timestamp.tv_sec) * 10'000'000 +
                         static_cast<int64_t>(timing->timestamp.tv_usec) * 10;
    const int64_t first = when - static_cast<int64_t>(timing->source_usec) * 10 +
                          static_cast<int64_t>(timing->sink_usec) * 10 -
                          frames_after * 10'000'000 / static_cast<int64_t>(kCaptureSampleRate);
    if (first <= 0) return std::nullopt;
    // A monitor's newest piece may be heard later still: it is stamped now.
    return std::min(static_cast<uint64_t>(first), capture_clock_100ns());
  }

  void stop() override {
    PulseConnection::Lock lock(*connection_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    if (pa_operation* corking = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(corking);
  }

 private:
  // Switches to the followed process's playback stream when the server now
  // reports another one than the capture records (or one at all).
  void follow_new_playback() {
    std::optional<PlaybackStream> playback;
    {
      PulseConnection::Lock lock(*connection_);
      playback = playback_of(*connection_, followed_pid_);
    }
    if (!playback || playback->index == following_) return;
    following_ = playback->index;
    // A failed switch shows as a failing stream, which the caller replaces
    // with silence.
    if (connect(playback->monitor.c_str(), playback->index) && started_) (void)start();
  }

  // The timing was current after the next `bytes` unread bytes came.
  static bool counts_piece(const pa_timing_info* timing, size_t bytes) {
    return timing && !timing->read_index_corrupt && !timing->write_index_corrupt &&
           timing->read_index + static_cast<int64_t>(bytes) <= timing->write_index;
  }

  std::unique_ptr<PulseConnection> connection_;
  uint16_t channels_;
  pa_stream* stream_ = nullptr;
  bool started_ = false;
  uint32_t followed_pid_ = 0;
  uint32_t following_ = PA_INVALID_INDEX;  // the playback stream recorded; none: the whole output
  std::atomic<bool> new_playback_{false};  // set on the server's thread
};

}  // namespace

Result<std::unique_ptr<CaptureDevice>> open_capture_device(const AudioSource& source, uint16_t channels,
                                                           const CaptureLog& log) {
  if (channels == 0 || channels > PA_CHANNELS_MAX) return err(std::string("número de canales no válido"));
  auto connection = PulseConnection::open();
  if (!connection) return err(connection.error());
  PulseConnection* server = connection->get();
  auto capture = std::make_unique<PulseCapture>(std::move(*connection), channels);

  Status<> connected = ok_unit();
  if (const auto* process = std::get_if<ProcessSound>(&source)) {
    std::optional<PlaybackStream> playback;
    {
      PulseConnection::Lock lock(*server);
      playback = playback_of(*server, process->pid);
    }
    connected = capture->follow_process(process->pid, playback);
  } else if (const auto* mic = std::get_if<MicrophoneSound>(&source)) {
    connected = capture->connect(mic->id ? mic->id->c_str() : nullptr);
    if (!connected && mic->id) {
      if (log) log("micrófono elegido no disponible (" + connected.error() + "); se usa el predeterminado");
      connected = capture->connect(nullptr);
    }
  } else {
    connected = capture->connect(kDefaultMonitor);
  }
  if (!connected) return err(connected.error());
  return std::unique_ptr<CaptureDevice>(std::move(capture));
}

std::vector<Microphone> list_microphones() {
  std::vector<Microphone> found;
  auto connection = PulseConnection::open();
  if (!connection) return found;
  PulseConnection& server = **connection;
  struct Listing {
    PulseConnection* connection;
    std::vector<Microphone>* found;
  } listing{&server, &found};
  PulseConnection::Lock lock(server);
  server.finish(pa_context_get_source_info_list(
      server.context(),
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* l = static_cast<Listing*>(data);
        if (eol || !info) return l->connection->signal();
        // Monitors of outputs are not microphones; an unnamed entry is skipped.
        if (info->monitor_of_sink != PA_INVALID_INDEX || !info->name || !info->description) return;
        l->found->push_back(Microphone{info->name, info->description});
      },
      &listing));
  return found;
}

std::optional<std::string> default_microphone_id() {
  auto connection = PulseConnection::open();
  if (!connection) return std::nullopt;
  PulseConnection& server = **connection;
  struct Query {
    PulseConnection* connection;
    std::optional<std::string> id;
  } query{&server, std::nullopt};
  PulseConnection::Lock lock(server);
  server.finish(pa_context_get_server_info(
      server.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* q = static_cast<Query*>(data);
        if (info && info->default_source_name && *info->default_source_name) q->id = info->default_source_name;
        q->connection->signal();
      },
      &query));
  return query.id;
}

}  // namespace brova::platform
