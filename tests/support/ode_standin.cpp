#include "support/ode_standin.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

#include "support/jpeg_image.hpp"

namespace tessaline::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using nlohmann::json;

// Wall-clock microseconds since the epoch; it stamps outgoing headers and is what incoming stamps
// are judged against.
uint64_t now_micros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Appends v most significant byte first: 0x01020304 becomes the bytes 01 02 03 04.
void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// Inverse of put32: reads four bytes as a big-endian value.
uint32_t get32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// The header is version 1, the type, two zero bytes, the 32-bit length and the microsecond stamp
// as high then low 32-bit halves, followed by the payload. A given `length` replaces the true
// payload size, so a test can make header and payload disagree.
std::string OdeWireMessage(uint8_t type, const std::string& payload,
                           std::optional<uint32_t> length) {
  std::string out;
  out.reserve(16 + payload.size());
  out.push_back(1);
  out.push_back(static_cast<char>(type));
  out.push_back(0);
  out.push_back(0);
  put32(out, length ? *length : static_cast<uint32_t>(payload.size()));
  const uint64_t stamp = now_micros();
  put32(out, static_cast<uint32_t>(stamp >> 32));
  put32(out, static_cast<uint32_t>(stamp));
  out += payload;
  return out;
}

// The JSON header's byte length as 4 big-endian bytes, the JSON text, then the raw data: a header
// that dumps to 40 bytes puts the data at payload offset 44.
std::string OdeFramePayload(const json& header, const std::string& data) {
  const std::string text = header.dump();
  std::string out;
  put32(out, static_cast<uint32_t>(text.size()));
  out += text;
  out += data;
  return out;
}

// A type 0x22 keyframe carrying a test-pattern JPEG of the requested size; width and height are
// narrowed to int for the encoder.
std::string OdeStandIn::PatternFrameMessage(uint32_t seq, int64_t width, int64_t height) {
  const json header = {
      {"seq", seq}, {"encoder", "jpeg"}, {"width", width}, {"height", height}, {"keyframe", true}};
  return OdeWireMessage(0x22, OdeFramePayload(header, TestPatternJPEG(static_cast<int>(width),
                                                                      static_cast<int>(height))));
}

struct OdeStandIn::Impl {
  OdeScript script;
  // Concurrency hint 1: every handler runs on the one thread started in the constructor, so
  // Session members are touched by that thread alone.
  asio::io_context io{1};
  std::unique_ptr<ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::thread thread;
  uint16_t port = 0;

  // Guards only record; changed is notified after each update so that waiters recheck their
  // predicate.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  OdeRecord record;

  // Applies the change under the lock and notifies only after releasing it, so woken waiters can
  // take the mutex at once.
  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock(mutex);
      change(record);
    }
    changed.notify_all();
  }

  void problem(std::string text) {
    update([&](OdeRecord& r) { r.problems.push_back(std::move(text)); });
  }

  // One connection, templated over a plain or a TLS stream. Each pending handler captures a
  // shared_ptr to it, which keeps it alive until its last read, write or timer completes.
  template <class Stream>
  struct Session : std::enable_shared_from_this<Session<Stream>> {
    Impl& owner;
    websocket::stream<Stream> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // Outgoing messages wait here; while writing is true, send() only queues and the running write
    // chain picks the message up.
    std::deque<std::shared_ptr<const std::string>> queue;
    bool writing = false;
    bool ended = false;
    // Stamps of the pings sent; each valid pong removes one.
    std::set<int64_t> ping_stamps;
    // stream_message is built once and sent stream_left more times; stream_data_offset is where
    // its raw data begins within the whole message.
    int stream_left = 0;
    bool stream_paused = false;
    std::shared_ptr<std::string> stream_message;
    size_t stream_data_offset = 0;
    // Pattern frames still to send; a negative count never reaches zero, so frames continue until
    // the session ends.
    int pattern_left = 0;
    uint32_t seq = 0;
    asio::steady_timer frame_timer;

    template <class... Args>
    explicit Session(Impl& o, Args&&... args)
        : owner(o), ws(std::forward<Args>(args)...), frame_timer(ws.get_executor()) {}

    // The TLS variant must finish the server handshake before any HTTP is read; a failed handshake
    // ends the session.
    void start() {
      if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
        ws.next_layer().async_handshake(ssl::stream_base::server,
                                        [self = this->shared_from_this()](error_code ec) {
                                          if (ec) return self->end();
                                          self->read_request();
                                        });
      } else {
        read_request();
      }
    }

    // Reading the upgrade request separately lets its Origin header and target be recorded before
    // async_accept is given that same request.
    void read_request() {
      http::async_read(ws.next_layer(), buffer, request,
                       [self = this->shared_from_this()](error_code ec, size_t) {
                         if (ec) return self->end();
                         self->owner.update([&](OdeRecord& r) {
                           r.origin = std::string(self->request[http::field::origin]);
                           r.target = std::string(self->request.target());
                         });
                         // Incoming messages may be up to 64 MiB; outgoing ones are sent as binary
                         // frames.
                         self->ws.read_message_max(64 * 1024 * 1024);
                         self->ws.binary(true);
                         self->ws.async_accept(self->request, [self](error_code ec) {
                           if (ec) return self->end();
                           self->read_hello();
                         });
                       });
    }

    // Several failure paths can call this; the flag makes closed count each session once.
    // Cancelling the timer stops pattern frames and stream pauses.
    void end() {
      if (ended) return;
      ended = true;
      frame_timer.cancel();
      owner.update([](OdeRecord& r) { r.closed += 1; });
    }

    // The header of a received message, checked; nothing when it is not one.
    std::optional<std::pair<uint8_t, std::string>> take() {
      // Takes the whole buffer and empties it, so the next read starts clean. A text message, one
      // under 16 bytes or a length mismatch yields nothing. A bad version, set flags or a stamp
      // more than 60 s from now is only recorded, and the message is still returned.
      const std::string bytes = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (!ws.got_binary()) {
        owner.problem("text message");
        return std::nullopt;
      }
      if (bytes.size() < 16) {
        owner.problem("short message of " + std::to_string(bytes.size()) + " bytes");
        return std::nullopt;
      }
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
      if (p[0] != 1) owner.problem("version " + std::to_string(p[0]));
      if (p[2] != 0 || p[3] != 0) owner.problem("flags or reserved set");
      const uint32_t length = get32(p + 4);
      // A 20-byte message needs length 4; length 5 is reported and the message dropped.
      if (length != bytes.size() - 16) {
        owner.problem("length " + std::to_string(length) + " for a payload of " +
                      std::to_string(bytes.size() - 16));
        return std::nullopt;
      }
      const uint64_t stamp = (uint64_t{get32(p + 8)} << 32) | get32(p + 12);
      const uint64_t now = now_micros();
      // Written as additions so that no unsigned subtraction can wrap.
      if (stamp + 60000000 < now || stamp > now + 60000000) owner.problem("timestamp far off");
      return std::make_pair(p[1], bytes.substr(16));
    }

    // Only JSON objects count; arrays, scalars and unparsable text yield nothing.
    static std::optional<json> parse(const std::string& payload) {
      try {
        json value = json::parse(payload);
        if (value.is_object()) return value;
      } catch (const json::exception&) {
      }
      return std::nullopt;
    }

    void read_hello() {
      ws.async_read(buffer, [self = this->shared_from_this()](error_code ec, size_t) {
        if (ec) return self->end();
        self->on_hello();
      });
    }

    // A first message of another type is reported and gets no reply, but reading continues. A
    // hello whose payload is not an object still gets the scripted reply, with an empty profile,
    // and is recorded as null.
    void on_hello() {
      auto message = take();
      if (!message || message->first != 0x01) {
        owner.problem("first message is not a hello");
        return read_loop();
      }
      auto hello = parse(message->second);
      if (!hello) owner.problem("hello payload is not a JSON object");
      owner.update([&](OdeRecord& r) { r.hello = hello.value_or(json()); });
      const OdeScript& script = owner.script;
      // Silence sends nothing; Error403 sends a fatal type 0x08 error; Ack replies, then sends the
      // scripted extras, pings and frames.
      switch (script.hello) {
        case OdeScript::Hello::Silence:
          break;
        case OdeScript::Hello::Error403:
          send(OdeWireMessage(
              0x08,
              json{{"code", 403}, {"message", "forbidden: bad token"}, {"fatal", true}}.dump()));
          break;
        case OdeScript::Hello::Ack:
          send(OdeWireMessage(0x02, json{{"server_version", "1.0.0"},
                                         {"session_id", script.session_id},
                                         {"profile", hello ? hello->value("profile", "") : ""},
                                         {"width", script.width},
                                         {"height", script.height}}
                                        .dump()));
          for (const std::string& raw : script.after_ack) send(raw);
          for (int i = 0; i < script.pings; ++i) {
            // Adding i keeps the stamps distinct when several pings fall in the same microsecond,
            // since ping_stamps is a set.
            const int64_t stamp = static_cast<int64_t>(now_micros()) + i;
            ping_stamps.insert(stamp);
            send(OdeWireMessage(0x05, json{{"timestamp", stamp}}.dump()));
          }
          pattern_left = script.pattern_frames;
          if (pattern_left != 0) {
            next_pattern_frame();
          } else {
            after_frames();
          }
          break;
      }
      read_loop();
    }

    // With pattern_frames 3 it sends seq 1, 2 and 3 frame_interval apart, and after_frames runs
    // right after the third. A timer cancelled by end() stops the chain.
    void next_pattern_frame() {
      if (ended) return;
      send(PatternFrameMessage(++seq, owner.script.width, owner.script.height));
      if (pattern_left > 0 && --pattern_left == 0) return after_frames();
      frame_timer.expires_after(owner.script.frame_interval);
      frame_timer.async_wait([self = this->shared_from_this()](error_code ec) {
        if (!ec) self->next_pattern_frame();
      });
    }

    // One stream message is reused for every stream frame: its header always says seq 1 and not a
    // keyframe, and its data is stream_frame_bytes bytes of 0x5a. Without a stream,
    // disconnect_after sends the shutdown message at once.
    void after_frames() {
      const OdeScript& script = owner.script;
      if (script.stream_frames > 0) {
        const json header = {{"seq", 1},
                             {"encoder", "jpeg"},
                             {"width", script.width},
                             {"height", script.height},
                             {"keyframe", false}};
        stream_message = std::make_shared<std::string>(OdeWireMessage(
            0x20, OdeFramePayload(header, std::string(script.stream_frame_bytes, '\x5a'))));
        // 16 wire-header bytes plus 4 length bytes plus the JSON text: with 70 bytes of header
        // JSON, the data starts at byte 90.
        stream_data_offset = 16 + 4 + header.dump().size();
        stream_left = script.stream_frames;
        if (!writing) write_next();
      } else if (script.disconnect_after) {
        send(OdeWireMessage(0x07, json{{"reason", "server shutdown"}}.dump()));
      }
    }

    void read_loop() {
      ws.async_read(buffer, [self = this->shared_from_this()](error_code ec, size_t) {
        if (ec) return self->end();
        self->on_message();
        self->read_loop();
      });
    }

    // Every type needs a JSON object payload. Key down and up come as 0x40 and 0x41, 0x06 is a
    // pong, 0x05 is a client ping that is counted but never answered, and 0x07 is a disconnect
    // whose reason is kept.
    void on_message() {
      auto message = take();
      if (!message) return;
      auto payload = parse(message->second);
      if (!payload) {
        owner.problem("payload of type " + std::to_string(message->first) + " is not JSON");
        return;
      }
      switch (message->first) {
        case 0x40:
        case 0x41: {
          OdeKeyEvent event;
          event.down = message->first == 0x40;
          // All four fields are required; modifiers may be of any JSON type.
          if (!(*payload)["key"].is_string() || !(*payload)["code"].is_string() ||
              !(*payload)["down"].is_boolean() || !payload->contains("modifiers")) {
            owner.problem("key event " + payload->dump());
            return;
          }
          event.key = (*payload)["key"];
          event.code = (*payload)["code"];
          event.modifiers = (*payload)["modifiers"];
          // The type byte decides down; the payload's flag is only cross-checked against it.
          if ((*payload)["down"].template get<bool>() != event.down)
            owner.problem("down flag disagrees");
          owner.update([&](OdeRecord& r) { r.keys.push_back(std::move(event)); });
          break;
        }
        // A pong must echo the integer stamp of an outstanding ping and carry an integer
        // received_at; because the stamp is erased, a second pong for the same ping is reported.
        case 0x06: {
          const auto stamp = payload->find("timestamp");
          const auto received = payload->find("received_at");
          if (stamp == payload->end() || !stamp->is_number_integer() ||
              received == payload->end() || !received->is_number_integer() ||
              ping_stamps.erase(stamp->template get<int64_t>()) != 1) {
            owner.problem("pong " + payload->dump() + " answers no ping");
            return;
          }
          owner.update([](OdeRecord& r) { r.pongs += 1; });
          break;
        }
        case 0x05:
          owner.update([](OdeRecord& r) { r.pings_received += 1; });
          break;
        case 0x07:
          owner.update([&](OdeRecord& r) {
            r.disconnect_reasons.push_back(payload->value("reason", std::string("<none>")));
          });
          break;
        default:
          owner.problem("unexpected message type " + std::to_string(message->first));
      }
    }

    void send(std::string bytes) {
      queue.push_back(std::make_shared<const std::string>(std::move(bytes)));
      if (!writing) write_next();
    }

    // Queued messages go first, then stream frames; with neither, the writer goes idle. With
    // stream_interval set, each frame follows a timer wait during which writing stays true, and
    // after the wait the paused flag lets the frame through.
    void write_next() {
      std::shared_ptr<const std::string> next;
      if (!queue.empty()) {
        next = queue.front();
        queue.pop_front();
      } else if (stream_left > 0) {
        if (owner.script.stream_interval.count() > 0 && !stream_paused) {
          stream_paused = true;
          writing = true;
          frame_timer.expires_after(owner.script.stream_interval);
          frame_timer.async_wait([self = this->shared_from_this()](error_code ec) {
            if (ec) return;
            self->write_next();
          });
          return;
        }
        stream_paused = false;
        // When stamping, the first 8 data bytes of the shared buffer are overwritten with
        // steady-clock nanoseconds in host byte order before each send.
        if (owner.script.stamp_stream && stream_message->size() >= stream_data_offset + 8) {
          const int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
          std::memcpy(stream_message->data() + stream_data_offset, &stamp, sizeof stamp);
        }
        next = stream_message;
        // When the last stream frame is taken and disconnect_after is set, the shutdown message is
        // queued.
        if (--stream_left == 0 && owner.script.disconnect_after) {
          send(OdeWireMessage(0x07, json{{"reason", "server shutdown"}}.dump()));
        }
      } else {
        writing = false;
        return;
      }
      writing = true;
      ws.async_write(asio::buffer(*next),
                     [self = this->shared_from_this(), next](error_code ec, size_t) {
                       // A failed write stops this writer; messages still in the queue stay
                       // unsent.
                       if (ec) {
                         self->writing = false;
                         return;
                       }
                       // Only completed writes are counted in sent.
                       self->owner.update([](OdeRecord& r) { r.sent += 1; });
                       self->write_next();
                     });
    }
  };

  // Counts each connection, starts a TLS or plain session depending on whether a context exists,
  // and re-arms; an accept error ends the loop.
  void accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec) return;
      update([](OdeRecord& r) { r.connections += 1; });
      if (tls) {
        auto session = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
            *this, beast::tcp_stream(std::move(socket)), *tls);
        session->start();
      } else {
        auto session = std::make_shared<Session<beast::tcp_stream>>(
            *this, beast::tcp_stream(std::move(socket)));
        session->start();
      }
      accept();
    });
  }
};

// The certificate chain and key are loaded from PEM text in memory. Binding port 0 takes a free
// port, which is read back into port. accept() is armed before the thread calls run, so run has
// pending work and does not return at once.
OdeStandIn::OdeStandIn(OdeScript script, std::optional<Tls> tls)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->script = std::move(script);
  if (tls) {
    m_impl->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    m_impl->tls->use_certificate_chain(asio::buffer(tls->certificate_pem));
    m_impl->tls->use_private_key(asio::buffer(tls->key_pem), ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  m_impl->acceptor.open(endpoint.protocol());
  m_impl->acceptor.set_option(asio::socket_base::reuse_address(true));
  m_impl->acceptor.bind(endpoint);
  m_impl->acceptor.listen();
  m_impl->port = m_impl->acceptor.local_endpoint().port();
  m_impl->accept();
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

// Stopping the context abandons pending handlers; join waits for the io thread to leave run before
// Impl is destroyed.
OdeStandIn::~OdeStandIn() {
  m_impl->io.stop();
  m_impl->thread.join();
}

uint16_t OdeStandIn::port() const { return m_impl->port; }

std::string OdeStandIn::url(const std::string& vm) const {
  return std::string(m_impl->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_impl->port) +
         "/ode/vm/" + vm;
}

// A copy taken under the lock, so the test reads a consistent snapshot.
OdeRecord OdeStandIn::record() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->record;
}

// The predicate is checked at once and again after each update; the result is false if limit
// passes while it is still false.
bool OdeStandIn::wait_for(const std::function<bool(const OdeRecord&)>& ready,
                          std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_impl->mutex);
  return m_impl->changed.wait_for(lock, limit, [&] { return ready(m_impl->record); });
}

}  // namespace tessaline::testing
