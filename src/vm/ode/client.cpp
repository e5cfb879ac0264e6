/*
 * Speaks the ODE protocol over a WebSocket, plain or TLS, with all network work on one private
 * io_context thread. Public methods called from other threads post their work to that thread
 * through call and block on a future for the result. Connect sets up TLS, starts the thread and
 * dials: resolve, TCP connect, TLS and WebSocket handshakes, then the hello exchange. Run starts a
 * receive loop and a ping loop and returns when both have ended. Close sends a disconnect and then
 * the WebSocket close. Stats and session details are shared with other threads under mutexes, and
 * `running` is atomic.
 */
#include "vm/ode/client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "util/quote.hpp"
#include "vm/ode/frame.hpp"
#include "vm/ode/message.hpp"
#include "vm/ode/ws_url.hpp"

namespace tessaline::vm::ode {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

using Done = std::function<void(util::Result<void>)>;

// An error code as a message in this program's style: errno texts as the C library words them in
// lower case, the libraries' own texts with a lower-case first letter.
util::Error describe(const error_code& ec) {
  // Codes from the system or generic categories use the errno text. Other texts get their first
  // letter lowered unless the second letter is also upper case: "Bad thing" becomes "bad thing",
  // but "TLS failure" stays as it is.
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return util::Error(util::ErrnoText(ec.value()), nullptr, ec.value());
  }
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    // Adding 32 turns an ASCII upper-case letter into its lower-case form.
    text[0] = static_cast<char>(text[0] + 32);
  }
  return util::Error(std::move(text));
}

// Reported instead of the abort's own error when one of this client's deadlines closed the socket.
util::Error timeout_error() { return util::Error("i/o timeout"); }

// The WebSocket over a plain or a TLS connection, behind one interface so that the client's logic
// is written once. Every member runs on the I/O thread.
class Transport {
 public:
  using IoHandler = std::function<void(error_code, size_t)>;
  using Handler = std::function<void(error_code)>;
  virtual ~Transport() = default;
  // TCP connection to one of `endpoints`, then the TLS handshake where there is one.
  virtual void connect(const tcp::resolver::results_type& endpoints, Handler done) = 0;
  virtual void handshake(const std::string& host, const std::string& target, Handler done) = 0;
  virtual void write(asio::const_buffer data, IoHandler done) = 0;
  virtual void read(beast::flat_buffer& buffer, IoHandler done) = 0;
  virtual void close(Handler done) = 0;
  // Closes the socket at once: every pending operation ends with an error.
  virtual void abort() = 0;
};

// `Next` is the layer under the WebSocket: either a bare TCP stream or a TLS stream over one. Only
// the TLS form does work in secure_handshake.
template <class Next>
class WebSocketTransport final : public Transport {
 public:
  template <class... Args>
  explicit WebSocketTransport(const WebSocketURL& url, Args&&... args)
      : m_url(url), m_ws(std::forward<Args>(args)...) {
    // A whole message is the 16-byte header and up to 16 MiB of payload: Beast's default limit of
    // exactly 16 MiB would end the session on the largest payload the protocol allows.
    m_ws.read_message_max(k_header_size + k_max_payload);
    m_ws.binary(true);
    // Every handshake request carries this Origin and User-Agent.
    m_ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::origin, "http://localhost/");
      request.set(beast::http::field::user_agent, "tessaline-ode/1.0.0");
    }));
  }

  void connect(const tcp::resolver::results_type& endpoints, Handler done) override {
    beast::get_lowest_layer(m_ws).async_connect(
        endpoints, [this, done = std::move(done)](error_code ec, const tcp::endpoint&) mutable {
          if (ec) return done(ec);
          secure_handshake(std::move(done));
        });
  }

  void handshake(const std::string& host, const std::string& target, Handler done) override {
    // `host` becomes the Host header of the upgrade request; dial passes the URL's authority.
    m_ws.async_handshake(host, target, std::move(done));
  }

  void write(asio::const_buffer data, IoHandler done) override {
    m_ws.async_write(data, std::move(done));
  }

  void read(beast::flat_buffer& buffer, IoHandler done) override {
    m_ws.async_read(buffer, std::move(done));
  }

  void close(Handler done) override {
    m_ws.async_close(websocket::close_code::normal, std::move(done));
  }

  // Errors are ignored because the socket may already be closed. Pending operations complete with
  // an error, which the timeout and close paths rely on.
  void abort() override {
    error_code ignored;
    beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(m_ws).close();
  }

 private:
  // Peer-name checks are configured before the handshake. An IP host is matched against the
  // certificate's IP entries; a name is sent as SNI and checked as a host name. Partial wildcards
  // such as "f*.example.com" are not accepted.
  void secure_handshake(Handler done) {
    if constexpr (std::is_same_v<Next, beast::ssl_stream<beast::tcp_stream>>) {
      SSL* session = m_ws.next_layer().native_handle();
      X509_VERIFY_PARAM* param = SSL_get0_param(session);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (m_url.host_is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(param, m_url.host.c_str());
      } else {
        SSL_set_tlsext_host_name(session, m_url.host.c_str());
        X509_VERIFY_PARAM_set1_host(param, m_url.host.c_str(), m_url.host.size());
      }
      m_ws.next_layer().async_handshake(
          ssl::stream_base::client, [this, done = std::move(done)](error_code ec) {
            if (ec) {
              // Keeps OpenSSL's reason for a rejected certificate, so that dial can report it
              // instead of the generic handshake error.
              const long verified = SSL_get_verify_result(m_ws.next_layer().native_handle());
              if (verified != X509_V_OK) {
                m_verify_error = X509_verify_cert_error_string(verified);
              }
            }
            done(ec);
          });
    } else {
      // A plain connection has no TLS step and goes straight on.
      done({});
    }
  }

 public:
  // Public so that dial can read it after a dynamic_cast to SecureTransport.
  std::string m_verify_error;

 private:
  WebSocketURL m_url;
  websocket::stream<Next> m_ws;
};

using PlainTransport = WebSocketTransport<beast::tcp_stream>;
using SecureTransport = WebSocketTransport<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

// Fields not set here keep the defaults of ClientConfig.
ClientConfig DefaultClientConfig() {
  ClientConfig config;
  config.Profile = "terminal";
  config.ConnectTimeout = std::chrono::seconds(10);
  config.PingInterval = std::chrono::seconds(30);
  return config;
}

std::optional<std::string> InsecureTokenWarning(std::string_view server_url,
                                                std::string_view token) {
  if (token.empty()) return std::nullopt;
  auto url = ParseWebSocketURL(server_url);
  if (!url || url->secure || IsLoopbackHost(url->host)) return std::nullopt;
  return "Warning: the token is sent unencrypted over ws:// to " + util::QuoteIfNeeded(url->host) +
         "; use wss:// to protect it";
}

struct Client::Impl {
  // A queued message and its completion. `done` is called once, whether the message was written,
  // failed, or was dropped at close.
  struct Outgoing {
    std::string bytes;
    Done done;
  };

  explicit Impl(ClientConfig c) : config(std::move(c)) {}

  ClientConfig config;
  asio::io_context io{1};
  // Keeps io.run from returning while there is no work; the destructor resets it so that the
  // thread can end.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::unique_ptr<ssl::context> tls;

  // Everything below is touched on the I/O thread only, apart from the atomics and what the
  // mutexes guard.
  std::unique_ptr<Transport> transport;
  beast::flat_buffer buffer;
  asio::steady_timer read_timer{io};
  asio::steady_timer write_timer{io};
  asio::steady_timer ping_timer{io};
  asio::steady_timer close_timer{io};
  bool read_timed_out = false;
  bool write_timed_out = false;
  // Which read or write a deadline belongs to: a timer whose wait ended just as its operation
  // finished must not cut off the next one.
  uint64_t read_serial = 0;
  uint64_t write_serial = 0;
  bool read_pending = false;
  std::deque<Outgoing> queue;
  // Only one write is in flight at a time; the rest wait in `queue`.
  bool writing = false;
  // Set once the closing handshake has begun: nothing more may be written.
  bool closing = false;

  // Set when the hello ack is accepted and cleared by Close, a disconnect or a receive error.
  // Other threads read it through IsConnected, SendKey and Run.
  std::atomic<bool> running{false};
  // Makes Connect succeed at most once per client.
  std::atomic<bool> used{false};

  // Counts the two session loops still running; the last one to end hands the result to
  // `run_done`.
  int loops = 0;
  Done run_done;
  std::optional<util::Error> run_error;

  // Stats is read under a shared lock, so several readers do not block each other.
  mutable std::shared_mutex stats_mutex;
  ClientStats stats;
  mutable std::mutex info_mutex;
  std::string session_id;
  int64_t width = 0;
  int64_t height = 0;

  FrameCallback on_frame;
  ResizeCallback on_resize;
  CursorCallback on_cursor;
  ClipboardCallback on_clipboard;
  ErrorCallback on_error;

  bool on_io_thread() { return io.get_executor().running_in_this_thread(); }

  // Runs `start` on the I/O thread and waits for the result it hands to its callback. Not for
  // use on the I/O thread itself.
  util::Result<void> call(std::function<void(Done)> start) {
    // The promise is shared so the posted task and its callback both hold it. Called on the I/O
    // thread, future.get would wait for a task that could never run there.
    auto promise = std::make_shared<std::promise<util::Result<void>>>();
    auto future = promise->get_future();
    asio::post(io, [start = std::move(start), promise]() {
      start([promise](util::Result<void> result) { promise->set_value(std::move(result)); });
    });
    return future.get();
  }

  void report(const util::Error& error) {
    if (on_error) {
      on_error(error);
    } else if (config.Log != nullptr) {
      config.Log->Error("ODE client error: " + error.message());
    }
  }

  // --- sending ---

  void enqueue(std::string bytes, Done done) {
    // Once closing has begun, the completion fails at once with nothing written.
    if (closing) return done(util::Failf("use of closed network connection"));
    queue.push_back(Outgoing{std::move(bytes), std::move(done)});
    if (!writing) write_next();
  }

  // Each message gets its own WriteTimeout. A timeout aborts the whole transport, so the pending
  // read fails as well and the session ends with a receive error.
  void write_next() {
    writing = true;
    write_timed_out = false;
    const uint64_t serial = ++write_serial;
    write_timer.expires_after(config.WriteTimeout);
    write_timer.async_wait([this, serial](error_code ec) {
      // Does nothing if the timer was cancelled, if a newer write owns the timer, or if no write
      // is in flight.
      if (ec || serial != write_serial || !writing) return;
      write_timed_out = true;
      if (transport) transport->abort();
    });
    if (!transport) {
      // With no transport the write fails through finish_write, so the entry is still popped and
      // its `done` still called.
      finish_write(asio::error::not_connected);
      return;
    }
    // The bytes stay in the queue until finish_write pops them, so the buffer is valid for the
    // whole asynchronous write.
    const Outgoing& front = queue.front();
    transport->write(asio::buffer(front.bytes),
                     [this](error_code ec, size_t) { finish_write(ec); });
  }

  void finish_write(error_code ec) {
    write_timer.cancel();
    // `done` runs after `writing` is cleared. If it queues another message, enqueue starts that
    // write itself, and the `!writing` test below prevents a second one.
    Done done = std::move(queue.front().done);
    queue.pop_front();
    writing = false;
    if (ec) {
      done(util::Fail(write_timed_out ? timeout_error() : describe(ec)));
    } else {
      done({});
    }
    // While closing, the close handler has already drained the queue, so nothing more is written.
    if (!queue.empty() && !writing && !closing) write_next();
  }

  // From any thread: waits for the write unless called on the I/O thread.
  util::Result<void> send(const Message& message) {
    std::string bytes = EncodeMessage(message);
    // On the I/O thread the write cannot be waited for, so the message is queued and success is
    // returned at once.
    if (on_io_thread()) {
      enqueue(std::move(bytes), [](const util::Result<void>&) {});
      return {};
    }
    return call([this, bytes = std::move(bytes)](Done done) mutable {
      enqueue(std::move(bytes), std::move(done));
    });
  }

  // --- receiving ---

  // Reads one whole message into `buffer` within `timeout`.
  void read_one(std::chrono::milliseconds timeout, Done done) {
    read_timed_out = false;
    read_pending = true;
    const uint64_t serial = ++read_serial;
    read_timer.expires_after(timeout);
    read_timer.async_wait([this, serial](error_code ec) {
      if (ec || serial != read_serial || !read_pending) return;
      read_timed_out = true;
      if (transport) transport->abort();
    });
    buffer.consume(buffer.size());
    transport->read(buffer, [this, done = std::move(done)](error_code ec, size_t) {
      read_pending = false;
      read_timer.cancel();
      if (ec) return done(util::Fail(read_timed_out ? timeout_error() : describe(ec)));
      done({});
    });
  }

  // A view into `buffer`, valid only until the next read_one empties it.
  std::string_view received() const {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
  }

  // --- connecting ---

  void dial(const WebSocketURL& url, Done done) {
    // State shared by every step of one dial. `finished` keeps the timer from acting after the
    // dial has ended, and `timed_out` chooses the error message.
    struct Dial {
      explicit Dial(asio::io_context& io) : resolver(io), timer(io) {}
      tcp::resolver resolver;
      asio::steady_timer timer;
      bool timed_out = false;
      bool finished = false;
      Done done;
    };
    auto state = std::make_shared<Dial>(io);
    state->done = std::move(done);
    if (url.secure) {
      transport = std::make_unique<SecureTransport>(url, io, *tls);
    } else {
      transport = std::make_unique<PlainTransport>(url, io);
    }
    // The connect timeout cancels the resolution, the connection and the handshakes themselves.
    state->timer.expires_after(config.ConnectTimeout);
    // The connect deadline cancels the resolver and aborts the transport, so whichever step is in
    // progress fails into `fail`.
    state->timer.async_wait([this, state](error_code ec) {
      if (ec || state->finished) return;
      state->timed_out = true;
      state->resolver.cancel();
      transport->abort();
    });
    // The transport is aborted so a half-open connection does not linger. A timeout takes
    // precedence over a recorded certificate reason, which takes precedence over the described
    // error code.
    auto fail = [this, state](error_code ec) {
      state->finished = true;
      state->timer.cancel();
      transport->abort();
      if (state->timed_out) return state->done(util::Failf("connection timeout"));
      util::Error cause = describe(ec);
      if (auto* secure = dynamic_cast<SecureTransport*>(transport.get());
          secure != nullptr && !secure->m_verify_error.empty()) {
        cause = util::Error("certificate verify failed: " + secure->m_verify_error);
      }
      state->done(util::Fail(util::Wrap(cause, "connection failed")));
    };
    state->resolver.async_resolve(
        url.host, std::to_string(url.port),
        [this, state, fail, url](error_code ec, const tcp::resolver::results_type& endpoints) {
          if (ec) return fail(ec);
          transport->connect(endpoints, [this, state, fail, url](error_code ec) {
            if (ec) return fail(ec);
            transport->handshake(url.authority, url.target, [this, state, fail](error_code ec) {
              if (ec) return fail(ec);
              // The connect timer stops here. The hello is sent under WriteTimeout, and its ack is
              // read under a fresh ConnectTimeout.
              state->finished = true;
              state->timer.cancel();
              hello(std::move(state->done));
            });
          });
        });
  }

  void hello(Done done) {
    HelloMessage hello{
        "1.0.0", config.VMID, config.Token, config.Profile, {"jpeg", "webp", "input", "clipboard"}};
    enqueue(EncodeMessage(NewMessage(MessageType::MSG_HELLO, hello)),
            [this, done = std::move(done)](util::Result<void> sent) {
              if (!sent) {
                // Each failure aborts the transport, so a failed Connect leaves no open socket.
                transport->abort();
                return done(util::Fail(util::Wrap(sent.error(), "failed to send hello")));
              }
              read_one(config.ConnectTimeout, [this, done](util::Result<void> got) {
                if (!got) {
                  transport->abort();
                  return done(util::Fail(util::Wrap(got.error(), "failed to receive hello ack")));
                }
                auto result = accept_hello();
                if (!result) transport->abort();
                done(std::move(result));
              });
            });
  }

  util::Result<void> accept_hello() {
    auto message = DecodeMessage(received());
    if (!message) return util::Fail(util::Wrap(message.error(), "invalid hello ack"));
    // MSG_ERROR fails with the server's message, control characters escaped, and its code.
    // MSG_HELLO_ACK succeeds. Any other type fails with its number.
    switch (message->header.Type) {
      case MessageType::MSG_ERROR: {
        auto error = ParseMessage<ErrorMessage>(message->payload);
        if (!error) return util::Fail(util::Wrap(error.error(), "invalid hello ack payload"));
        return util::Failf("server error: {} (code {})", util::EscapeControls(error->Message),
                           error->Code);
      }
      case MessageType::MSG_HELLO_ACK: {
        auto ack = ParseMessage<HelloAckMessage>(message->payload);
        if (!ack) return util::Fail(util::Wrap(ack.error(), "invalid hello ack payload"));
        {
          std::lock_guard lock(info_mutex);
          session_id = ack->SessionID;
          width = ack->Width;
          height = ack->Height;
        }
        // `running` is what Run, SendKey and IsConnected check, so the client counts as connected
        // from here on.
        running = true;
        std::unique_lock lock(stats_mutex);
        stats.Connected = true;
        stats.ConnectedAt = std::chrono::system_clock::now();
        return {};
      }
      default:
        return util::Failf("unexpected message type: {}", static_cast<int>(message->header.Type));
    }
  }

  // --- the session ---

  void start_loops(Done done) {
    if (!running) return done(util::Failf("client not connected"));
    // A second Run while the loops are running fails at once.
    if (run_done) return done(util::Failf("client already running"));
    run_done = std::move(done);
    loops = 2;
    receive_next();
    keep_alive_next();
  }

  void loop_ended() {
    if (--loops > 0) return;
    // The moved-from std::function is left in an unspecified state, so it is set to null to let
    // start_loops accept a later Run.
    Done done = std::move(run_done);
    run_done = nullptr;
    if (run_error) return done(util::Fail(*run_error));
    done({});
  }

  // Reads until `running` is cleared. A failed read while still running is reported, kept as Run's
  // result, and ends the session. A failure after Close is expected and stays silent.
  void receive_next() {
    if (!running) return loop_ended();
    read_one(config.ReadTimeout, [this](util::Result<void> got) {
      if (!got) {
        if (running) {
          util::Error error = util::Wrap(got.error(), "receive error");
          report(error);
          run_error = error;
          end_session();
        }
        return loop_ended();
      }
      // The message is handled before the next read, because received() views the buffer that
      // read_one empties.
      handle(received());
      receive_next();
    });
  }

  // Sends a ping with the current time in microseconds every PingInterval, ignoring write
  // failures. A cancel from closing, or a cleared `running`, ends this loop.
  void keep_alive_next() {
    ping_timer.expires_after(config.PingInterval);
    ping_timer.async_wait([this](error_code ec) {
      if (ec || !running) return loop_ended();
      enqueue(EncodeMessage(NewMessage(MessageType::MSG_PING,
                                       PingMessage{static_cast<int64_t>(NowMicros())})),
              [](const util::Result<void>&) {});
      keep_alive_next();
    });
  }

  // After a failed connection: nothing more is sent or received.
  void end_session() {
    running = false;
    ping_timer.cancel();
    {
      std::unique_lock lock(stats_mutex);
      stats.Connected = false;
    }
    transport->abort();
  }

  void handle(std::string_view bytes) {
    auto message = DecodeMessage(bytes);
    // A message that cannot be decoded is reported, and the session goes on.
    if (!message) return report(util::Wrap(message.error(), "decode error"));
    const std::string_view payload = message->payload;
    switch (message->header.Type) {
      case MessageType::MSG_PING:
        if (auto ping = ParseMessage<PingMessage>(payload)) {
          // The pong echoes the ping's timestamp along with this side's own time.
          PongMessage pong{ping->Timestamp, static_cast<int64_t>(NowMicros())};
          enqueue(EncodeMessage(NewMessage(MessageType::MSG_PONG, pong)),
                  [](const util::Result<void>&) {});
        }
        break;
      case MessageType::MSG_ERROR:
        if (auto error = ParseMessage<ErrorMessage>(payload)) {
          report(util::Errorf("server error: {} (code {})", util::EscapeControls(error->Message),
                              error->Code));
          // A fatal server error closes the session as a disconnect does; a non-fatal one is only
          // reported.
          if (error->Fatal) close_from_io();
        }
        break;
      case MessageType::MSG_DISCONNECT:
        close_from_io();
        break;
      case MessageType::MSG_FRAME:
      case MessageType::MSG_KEYFRAME: {
        auto frame = ParseFrameMessage(payload);
        if (!frame) return report(util::Wrap(frame.error(), "frame parse error"));
        {
          // Counted before the callback, so the stats include frames that the callback has not yet
          // handled.
          std::unique_lock lock(stats_mutex);
          stats.FramesReceived += 1;
          stats.BytesReceived += static_cast<int64_t>(frame->data.size());
        }
        // The callback runs on the I/O thread, so a slow callback delays every read that follows.
        if (on_frame) on_frame(frame->header, frame->data);
        break;
      }
      case MessageType::MSG_CLIPBOARD:
        if (auto clip = ParseMessage<ClipboardMessage>(payload); clip && on_clipboard) {
          on_clipboard(clip->Text);
        }
        break;
      case MessageType::MSG_RESIZE:
        if (auto resize = ParseMessage<ResizeMessage>(payload)) {
          {
            std::lock_guard lock(info_mutex);
            width = resize->Width;
            height = resize->Height;
          }
          if (on_resize) on_resize(resize->Width, resize->Height);
        }
        break;
      case MessageType::MSG_CURSOR_POS:
        if (auto cursor = ParseMessage<CursorPosMessage>(payload); cursor && on_cursor) {
          on_cursor(cursor->X, cursor->Y);
        }
        break;
      default:
        // Unknown message types, and payloads that fail to parse here, are ignored without a
        // report.
        break;
    }
  }

  // --- closing ---

  void close_from_io() {
    // The exchange lets only one closing path run, whether it was started by Close or by the
    // server.
    if (!running.exchange(false)) return;
    close_on_io([](const util::Result<void>&) {});
  }

  // The disconnect is queued behind any pending writes. Once it completes, whatever its result,
  // `closing` is set, later messages fail, and the WebSocket close runs under WriteTimeout. The
  // transport is aborted afterwards, so the receive loop's read fails silently.
  void close_on_io(Done done) {
    ping_timer.cancel();
    {
      std::unique_lock lock(stats_mutex);
      stats.Connected = false;
    }
    enqueue(EncodeMessage(
                NewMessage(MessageType::MSG_DISCONNECT, DisconnectMessage{"client disconnect"})),
            [this, done = std::move(done)](const util::Result<void>&) {
              closing = true;
              while (!queue.empty()) {
                Done dropped = std::move(queue.front().done);
                queue.pop_front();
                dropped(util::Failf("use of closed network connection"));
              }
              // The closing handshake gets the send deadline; a silent server is cut off.
              close_timer.expires_after(config.WriteTimeout);
              close_timer.async_wait([this](error_code ec) {
                if (!ec) transport->abort();
              });
              transport->close([this, done](error_code ec) {
                close_timer.cancel();
                transport->abort();
                if (ec) return done(util::Fail(describe(ec)));
                done({});
              });
            });
  }
};

Client::Client(ClientConfig config) : m_impl(std::make_unique<Impl>(std::move(config))) {}

Client::~Client() {
  // A client that never connected has no thread and nothing to stop.
  if (!m_impl->thread.joinable()) return;
  (void)Close();
  // Whatever is still pending ends with an error when the socket goes; then the thread stops.
  asio::post(m_impl->io, [impl = m_impl.get()] {
    if (impl->transport) impl->transport->abort();
    impl->read_timer.cancel();
    impl->write_timer.cancel();
    impl->ping_timer.cancel();
    impl->close_timer.cancel();
    impl->work.reset();
  });
  m_impl->thread.join();
}

util::Result<void> Client::Connect() {
  Impl& impl = *m_impl;
  // The order of checks means an empty or invalid URL does not use up the client. After the `used`
  // flag is set, even a failed CA load leaves it used.
  if (impl.config.ServerURL.empty()) return util::Failf("server URL is required");
  auto url = ParseWebSocketURL(impl.config.ServerURL);
  if (!url) return util::Fail(util::Wrap(url.error(), "invalid WebSocket config"));
  if (impl.used.exchange(true)) return util::Failf("client already used");
  if (url->secure) {
    impl.tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    // TLS 1.2 or later, with peer verification against CAFile or, when that is empty, the system's
    // default locations.
    SSL_CTX_set_min_proto_version(impl.tls->native_handle(), TLS1_2_VERSION);
    impl.tls->set_verify_mode(ssl::verify_peer);
    error_code ec;
    if (impl.config.CAFile.empty()) {
      impl.tls->set_default_verify_paths(ec);
    } else {
      impl.tls->load_verify_file(impl.config.CAFile, ec);
    }
    if (ec) {
      return util::Fail(
          util::Wrap(util::Errorf("cannot load CA certificates: {}", describe(ec).message()),
                     "connection failed"));
    }
  }
  impl.work.emplace(impl.io.get_executor());
  impl.thread = std::thread([&impl] { impl.io.run(); });
  // Blocks until the hello ack is accepted or any step of the dial fails.
  return impl.call([&impl, url = *url](Done done) { impl.dial(url, std::move(done)); });
}

util::Result<void> Client::Run() {
  if (!m_impl->running) return util::Failf("client not connected");
  // Blocks the calling thread until both loops have ended, and returns the receive error if there
  // was one.
  return m_impl->call([impl = m_impl.get()](Done done) { impl->start_loops(std::move(done)); });
}

util::Result<void> Client::Close() {
  Impl& impl = *m_impl;
  // Returns at once if the client is not running or another close has already begun.
  if (!impl.running.exchange(false)) return {};
  // On the I/O thread the close cannot be waited for, so it is started and success is returned.
  if (impl.on_io_thread()) {
    impl.close_on_io([](const util::Result<void>&) {});
    return {};
  }
  return impl.call([&impl](Done done) { impl.close_on_io(std::move(done)); });
}

util::Result<void> Client::SendKey(std::string key, std::string code, bool down,
                                   std::vector<std::string> modifiers) {
  Impl& impl = *m_impl;
  if (!impl.running) return util::Failf("client not connected");
  {
    std::unique_lock lock(impl.stats_mutex);
    // Counted before sending, so a key whose send fails is still counted.
    impl.stats.InputEventsSent += 1;
  }
  KeyEventMessage event{std::move(key), std::move(code), down, std::move(modifiers)};
  return impl.send(NewMessage(down ? MessageType::MSG_KEY_DOWN : MessageType::MSG_KEY_UP, event));
}

ClientStats Client::Stats() const {
  // Returns a copy taken under the shared lock.
  std::shared_lock lock(m_impl->stats_mutex);
  return m_impl->stats;
}

std::string Client::SessionID() const {
  std::lock_guard lock(m_impl->info_mutex);
  return m_impl->session_id;
}

std::pair<int64_t, int64_t> Client::Resolution() const {
  std::lock_guard lock(m_impl->info_mutex);
  return {m_impl->width, m_impl->height};
}

bool Client::IsConnected() const { return m_impl->running; }

// The callbacks are stored without a lock; the I/O thread calls them from handle and report.
void Client::set_on_frame(FrameCallback callback) { m_impl->on_frame = std::move(callback); }
void Client::set_on_resize(ResizeCallback callback) { m_impl->on_resize = std::move(callback); }
void Client::set_on_cursor(CursorCallback callback) { m_impl->on_cursor = std::move(callback); }
void Client::set_on_clipboard(ClipboardCallback callback) {
  m_impl->on_clipboard = std::move(callback);
}
void Client::set_on_error(ErrorCallback callback) { m_impl->on_error = std::move(callback); }

std::unique_ptr<Client> NewClient(std::optional<ClientConfig> config) {
  // Without a config, the defaults from DefaultClientConfig are used.
  return std::make_unique<Client>(config ? std::move(*config) : DefaultClientConfig());
}

}  // namespace tessaline::vm::ode
