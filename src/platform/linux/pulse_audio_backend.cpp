#include "platform/linux/pulse_audio_backend.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace hq {
namespace {

// Small fragments: stopping drops what the server still holds, so this bounds the loss at the
// end of the last word.
constexpr pa_usec_t kFragmentUsec = 10 * PA_USEC_PER_MSEC;

// How long the server may take to answer a connection, a query or a stream request. A local
// server answers in milliseconds; one that stopped (a frozen process) would otherwise hold the
// caller for the library's own 30-second timeout.
constexpr pa_usec_t kAnswerTimeoutUsec = 2 * PA_USEC_PER_SEC;
constexpr const char* kNoAnswer = "the audio server did not answer within 2 seconds";

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A threaded main loop with a context connected to the user's server. Every use of the context
// holds the loop's lock. A connection lives for one question, or for one capture's questions and
// its stream: a server that went away and came back is simply found again next time.
class PulseConnection {
 public:
  static Result<std::unique_ptr<PulseConnection>> open() {
    std::unique_ptr<PulseConnection> c(new PulseConnection);
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return Error{"cannot create a PulseAudio main loop"};
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Hushquill");
    if (!c->context_) return Error{"cannot create a PulseAudio context"};
    pa_context_set_state_callback(c->context_, &PulseConnection::signal_loop, c->loop_);
    if (pa_threaded_mainloop_start(c->loop_) < 0) return Error{"cannot start a PulseAudio thread"};

    LoopLock lock(c->loop_);
    c->deadline_ = pa_context_rttime_new(c->context_, pa_rtclock_now() + kAnswerTimeoutUsec,
                                         &PulseConnection::on_deadline, c.get());
    if (!c->deadline_) return Error{"cannot create a PulseAudio timer"};
    // A dictation tool has no business spawning a sound server.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return Error{c->error_text()};
    }
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(c->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return Error{c->error_text()};
      if (!c->wait()) return Error{kNoAnswer};
    }
    return c;
  }

  ~PulseConnection() {
    if (!loop_) return;
    if (context_) {
      LoopLock lock(loop_);
      if (deadline_) pa_threaded_mainloop_get_api(loop_)->time_free(deadline_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  // Whether the server still talks to us (a kept connection may have lost it meanwhile).
  bool ready() const {
    LoopLock lock(loop_);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

  // Lock held. Gives the server kAnswerTimeoutUsec from now for what is asked next.
  void restart_deadline() {
    timed_out_ = false;
    pa_context_rttime_restart(context_, deadline_, pa_rtclock_now() + kAnswerTimeoutUsec);
  }

  // Lock held. Waits for the loop's next signal; false once the deadline has passed.
  bool wait() {
    if (timed_out_) return false;
    pa_threaded_mainloop_wait(loop_);
    return !timed_out_;
  }

  // Lock held. Waits until `op` has completed or was cancelled (the connection failing cancels
  // it), then drops it. False when the server did not answer in time (the operation is
  // cancelled then).
  bool wait_for(pa_operation* op) {
    if (!op) return true;
    bool answered = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!wait()) {
        pa_operation_cancel(op);
        answered = false;
        break;
      }
    }
    pa_operation_unref(op);
    return answered;
  }

  static void signal_loop(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

 private:
  PulseConnection() = default;

  static void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* c = static_cast<PulseConnection*>(self);
    c->timed_out_ = true;
    pa_threaded_mainloop_signal(c->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* deadline_ = nullptr;
  bool timed_out_ = false;  // guarded by the loop's lock
};

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::unique_ptr<PulseConnection> connection, DataCallback on_data,
                   ErrorCallback on_error)
      : conn_(std::move(connection)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        is_float_(std::holds_alternative<F32Callback>(on_data_)) {}

  ~PulseInputStream() override {
    {
      LoopLock lock(conn_->loop());
      // Callbacks run with this lock held, so once they are unset none is running or will run.
      if (source_check_) {
        pa_operation_cancel(source_check_);
        pa_operation_unref(source_check_);
      }
      if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
      pa_context_set_state_callback(conn_->context(), nullptr, nullptr);
    }
    conn_.reset();
  }

  Status connect(const InputDevice& device, const InputConfig& config) {
    pa_sample_spec spec{};
    spec.format = is_float_ ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
    spec.rate = config.sample_rate;
    spec.channels = static_cast<uint8_t>(std::min<unsigned>(config.channels, 255));
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return Error{"unsupported sample specification (" + std::to_string(config.channels) +
                   " channels, " + std::to_string(config.sample_rate) + " Hz)"};
    }
    frame_bytes_ = pa_frame_size(&spec);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    LoopLock lock(conn_->loop());
    conn_->restart_deadline();
    stream_ = pa_stream_new(conn_->context(), "Dictation", &spec, &map);
    if (!stream_) return Error{conn_->error_text()};
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_stream_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pa_context_set_state_callback(conn_->context(), &PulseInputStream::on_context_state, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // Channels by position, never remixed by name: the device's channels are what we asked for.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMAP_CHANNELS);
    if (pa_stream_connect_record(stream_, device.name.c_str(), &attr, flags) < 0) {
      return Error{conn_->error_text()};
    }
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return Error{conn_->error_text()};
      if (!conn_->wait()) return Error{kNoAnswer};
    }
    if (const char* source = pa_stream_get_device_name(stream_)) source_name_ = source;
    pa_stream_set_moved_callback(stream_, &PulseInputStream::on_moved, this);
    streaming_ = true;
    return {};
  }

  Status play() override {
    LoopLock lock(conn_->loop());
    conn_->restart_deadline();
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return Error{conn_->error_text()};
    struct Done {
      pa_threaded_mainloop* loop;
      int success = 0;
    } done{conn_->loop()};
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* userdata) {
          auto* d = static_cast<Done*>(userdata);
          d->success = success;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &done);
    if (!op) return Error{conn_->error_text()};
    if (!conn_->wait_for(op)) return Error{kNoAnswer};
    if (!done.success) return Error{conn_->error_text()};
    return {};
  }

 private:
  static void on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    pa_threaded_mainloop_signal(self->conn_->loop(), 0);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      self->report(self->conn_->error_text());
    }
  }

  static void on_stream_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    pa_threaded_mainloop_signal(self->conn_->loop(), 0);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->report(self->conn_->error_text());
  }

  // A source that goes away (a microphone unplugged) takes its streams to another source, often
  // a speaker's monitor: the recording would go on hearing something else, or silence. The user
  // moving the stream leaves the source in place, so a move counts as trouble only when the
  // source it came from is gone.
  static void on_moved(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    if (self->source_name_.empty()) return;
    if (self->source_check_) {
      pa_operation_cancel(self->source_check_);
      pa_operation_unref(self->source_check_);
    }
    self->source_check_ = pa_context_get_source_info_by_name(
        pa_stream_get_context(stream), self->source_name_.c_str(), &PulseInputStream::on_source_info,
        self);
  }

  static void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    if (!info && eol < 0) self->report("its source '" + self->source_name_ + "' was removed");
  }

  static void on_read(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    try {
      while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
          self->report(self->conn_->error_text());
          return;
        }
        if (bytes == 0) break;
        // No data with a length is a hole in the record: nothing was captured there.
        if (data) self->deliver(static_cast<const uint8_t*>(data), bytes);
        pa_stream_drop(stream);
      }
    } catch (const std::exception& e) {
      self->report(e.what());
    }
  }

  // Once per stream, and only for trouble after it was built (before that, connect() returns it).
  void report(const std::string& error) {
    if (!streaming_ || error_reported_) return;
    error_reported_ = true;
    on_error_(error);
  }

  // Fragments normally hold whole frames; a frame split across two is put back together so
  // the callback only ever sees whole frames.
  void deliver(const uint8_t* data, size_t bytes) {
    if (!partial_.empty()) {
      const size_t take = std::min(frame_bytes_ - partial_.size(), bytes);
      partial_.insert(partial_.end(), data, data + take);
      data += take;
      bytes -= take;
      if (partial_.size() < frame_bytes_) return;
      emit(partial_.data(), partial_.size());
      partial_.clear();
    }
    const size_t whole = bytes / frame_bytes_ * frame_bytes_;
    if (whole > 0) emit(data, whole);
    partial_.assign(data + whole, data + bytes);
  }

  // Copies into a typed buffer: Pulse's memory blocks promise no alignment for floats.
  void emit(const uint8_t* data, size_t bytes) {
    if (is_float_) {
      f32_.resize(bytes / sizeof(float));
      std::memcpy(f32_.data(), data, f32_.size() * sizeof(float));
      std::get<F32Callback>(on_data_)(f32_);
    } else {
      i16_.resize(bytes / sizeof(int16_t));
      std::memcpy(i16_.data(), data, i16_.size() * sizeof(int16_t));
      std::get<I16Callback>(on_data_)(i16_);
    }
  }

  std::unique_ptr<PulseConnection> conn_;
  pa_stream* stream_ = nullptr;
  DataCallback on_data_;
  ErrorCallback on_error_;
  const bool is_float_;
  size_t frame_bytes_ = 0;
  bool streaming_ = false;
  bool error_reported_ = false;
  std::string source_name_;                // the source the stream was opened on
  pa_operation* source_check_ = nullptr;  // whether that source is still there, after a move
  std::vector<uint8_t> partial_;
  std::vector<float> f32_;
  std::vector<int16_t> i16_;
};

SampleFormat to_sample_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    default:
      return SampleFormat::Other;
  }
}

// The server's default source; none when the server did not answer, empty when it has no
// default. Call with the connection's loop locked.
std::optional<std::string> default_source_name(PulseConnection& c) {
  struct Query {
    pa_threaded_mainloop* loop;
    std::string name{};
  } query{c.loop()};
  const bool answered = c.wait_for(pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        if (info && info->default_source_name) q->name = info->default_source_name;
        pa_threaded_mainloop_signal(q->loop, 0);
      },
      &query));
  if (!answered) return std::nullopt;
  return query.name;
}

// Each question opens a connection of its own and closes it after the answer. A capture's
// session keeps the connection from its first question to the next and hands it to the stream,
// so one recording talks to the server over one connection.
class PulseAudioBackend final : public AudioBackend {
 public:
  explicit PulseAudioBackend(bool for_one_capture = false) : for_one_capture_(for_one_capture) {}

  std::unique_ptr<AudioBackend> open_capture_session() override {
    return std::make_unique<PulseAudioBackend>(true);
  }

  std::optional<InputDevice> default_input_device() override {
    auto conn = connection();
    if (!conn) return std::nullopt;
    Kept kept(*this, conn.value());
    PulseConnection& c = *conn.value();
    LoopLock lock(c.loop());
    c.restart_deadline();
    const std::optional<std::string> name = default_source_name(c);
    if (!name || name->empty()) return std::nullopt;
    return InputDevice{*name};
  }

  Result<std::vector<InputDeviceInfo>> list_input_devices() override {
    auto conn = connection();
    if (!conn) return Error{conn.error()};
    Kept kept(*this, conn.value());
    PulseConnection& c = *conn.value();
    struct Query {
      pa_threaded_mainloop* loop;
      std::string default_name{};
      std::vector<InputDeviceInfo> devices{};
    } query{c.loop()};

    LoopLock lock(c.loop());
    c.restart_deadline();
    std::optional<std::string> default_name = default_source_name(c);
    if (!default_name) return Error{kNoAnswer};
    query.default_name = std::move(*default_name);
    if (!c.wait_for(pa_context_get_source_info_list(
            c.context(),
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
              auto* q = static_cast<Query*>(userdata);
              // A monitor records what an output plays, not a microphone.
              if (!eol && info && info->monitor_of_sink == PA_INVALID_INDEX) {
                const char* description = info->description ? info->description : info->name;
                q->devices.push_back({info->name, description, q->default_name == info->name});
              }
              if (eol) pa_threaded_mainloop_signal(q->loop, 0);
            },
            &query))) {
      return Error{kNoAnswer};
    }
    return query.devices;
  }

  Result<InputConfig> default_input_config(const InputDevice& device) override {
    auto conn = connection();
    if (!conn) return Error{conn.error()};
    Kept kept(*this, conn.value());
    PulseConnection& c = *conn.value();
    struct Query {
      pa_threaded_mainloop* loop;
      bool found = false;
      pa_sample_spec spec{};
    } query{c.loop()};

    LoopLock lock(c.loop());
    c.restart_deadline();
    const bool answered = c.wait_for(pa_context_get_source_info_by_name(
        c.context(), device.name.c_str(),
        [](pa_context*, const pa_source_info* info, int, void* userdata) {
          auto* q = static_cast<Query*>(userdata);
          if (info) {
            q->found = true;
            q->spec = info->sample_spec;
          }
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query));
    if (!answered) return Error{kNoAnswer};
    if (!query.found) return Error{"cannot read source '" + device.name + "': " + c.error_text()};
    if (query.spec.channels == 0 || !pa_sample_spec_valid(&query.spec)) {
      return Error{"source '" + device.name + "' has an unusable sample specification"};
    }
    return InputConfig{query.spec.channels, query.spec.rate, to_sample_format(query.spec.format)};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                          const InputConfig& config,
                                                          DataCallback on_data,
                                                          ErrorCallback on_error) override {
    auto conn = connection();
    if (!conn) return Error{conn.error()};
    auto stream = std::make_unique<PulseInputStream>(std::move(conn.value()), std::move(on_data),
                                                     std::move(on_error));
    if (Status connected = stream->connect(device, config); !connected) {
      return Error{connected.error()};
    }
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  // After a question (on every way out of it), a capture's session keeps the connection for the
  // next one; otherwise it closes here.
  class Kept {
   public:
    Kept(PulseAudioBackend& backend, std::unique_ptr<PulseConnection>& conn)
        : backend_(backend), conn_(conn) {}
    ~Kept() {
      if (backend_.for_one_capture_) backend_.kept_ = std::move(conn_);
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

   private:
    PulseAudioBackend& backend_;
    std::unique_ptr<PulseConnection>& conn_;
  };

  // The session's kept connection while the server still answers on it, else a new one.
  Result<std::unique_ptr<PulseConnection>> connection() {
    if (kept_ && kept_->ready()) return std::move(kept_);
    kept_.reset();
    return PulseConnection::open();
  }

  const bool for_one_capture_;
  std::unique_ptr<PulseConnection> kept_;
};

}  // namespace

std::unique_ptr<AudioBackend> make_pulse_audio_backend() {
  return std::make_unique<PulseAudioBackend>();
}

}  // namespace hq
