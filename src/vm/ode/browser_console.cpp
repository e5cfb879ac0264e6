/*
 * Runs a small HTTP and WebSocket server on the loopback address, on its own single-threaded
 * Boost.Asio context, and feeds it from an ODE client. Each plain connection is an HttpSession
 * that reads, answers and reads again; an upgrade to /frames hands its stream to a Viewer. The
 * client's frame callback calls relay on the client's thread, which builds one shared message and
 * posts it to the server thread, where each Viewer queues and writes it. Key events read from a
 * Viewer go back through Client::SendKey. listen must succeed first; serve starts accepting and
 * the thread, and shutdown closes everything once and joins.
 */
#include "vm/ode/browser_console.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "util/json_output.hpp"
#include "util/strings.hpp"
#include "vm/ode/interrupts.hpp"
#include "vm/ode/spawn.hpp"

namespace tessaline::vm::ode {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Frames waiting for one page: beyond this the page is behind, the waiting ones are dropped and
// the next is drawn whole.
constexpr size_t k_max_waiting_frames = 16;
// A key event from the page is a small JSON object.
constexpr size_t k_max_page_message = 4096;

}  // namespace

bool IsViewerHost(std::string_view host, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (port == 80 && (host == "127.0.0.1" || util::EqualFoldASCII(host, "localhost"))) return true;
  // The size test also refuses a header that is only the suffix, such as ":8080", whose name would
  // be empty.
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) {
    return false;
  }
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || util::EqualFoldASCII(name, "localhost");
}

bool IsViewerOrigin(std::string_view origin, uint16_t port) {
  constexpr std::string_view scheme = "http://";
  if (origin.size() <= scheme.size() || !util::EqualFoldASCII(origin.substr(0, 7), scheme)) {
    return false;
  }
  return IsViewerHost(origin.substr(scheme.size()), port);
}

// Owned through a shared_ptr so that every pending handler and the client's frame callback keep it
// alive, even after the BrowserConsole itself is gone.
struct BrowserConsole::Impl : std::enable_shared_from_this<BrowserConsole::Impl> {
  // The concurrency hint of 1 matches the single thread that runs this context.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::thread thread;
  // Set by serve; without it there is no thread for shutdown to join.
  bool serving = false;
  std::once_flag shut;

  // Not owned; set by serve and used by the handlers to read stats and to send keys.
  Client* client = nullptr;
  BrowserSession session;
  std::string page;

  struct Viewer;
  struct HttpSession;
  // Open connections, so that shutting down can close them (I/O thread only).
  std::map<void*, std::weak_ptr<Viewer>> viewers;
  std::map<void*, std::weak_ptr<HttpSession>> sessions;

  // One page's WebSocket. Frames wait in `waiting` and are written one at a time; `writing` is
  // true while a write is in flight.
  struct Viewer : std::enable_shared_from_this<Viewer> {
    Impl& owner;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    // Shared strings, so one relayed message is held once however many pages wait for it.
    std::deque<std::shared_ptr<const std::string>> waiting;
    bool writing = false;
    // Asks push to send its next frame with the first byte set to 1, which tells the page to draw
    // that frame whole.
    bool redraw_next = false;

    Viewer(Impl& o, beast::tcp_stream stream) : owner(o), ws(std::move(stream)) {}

    void start(const http::request<http::string_body>& request) {
      // Lifts the 30-second deadline that HttpSession set on the stream, since a viewer connection
      // stays open and idle between keys.
      beast::get_lowest_layer(ws).expires_never();
      ws.read_message_max(k_max_page_message);
      ws.async_accept(request, [self = shared_from_this()](error_code ec) {
        if (ec) return self->end();
        // The viewer is registered only after the handshake succeeds, so relay never pushes to a
        // socket that is still being upgraded.
        self->owner.viewers[self.get()] = self;
        self->ws.binary(true);
        self->read();
      });
    }

    void end() { owner.viewers.erase(this); }

    void read() {
      // Reads one message, handles it as a key and reads again. Any read error, including the one
      // caused by close(), ends the viewer.
      ws.async_read(buffer, [self = shared_from_this()](error_code ec, size_t) {
        if (ec) return self->end();
        const std::string text = beast::buffers_to_string(self->buffer.data());
        // The buffer is emptied so the next message is not appended to this one.
        self->buffer.consume(self->buffer.size());
        self->key(text);
        self->read();
      });
    }

    // {"key": ..., "code": ..., "down": true, "modifiers": [...]} from the page.
    void key(const std::string& text) {
      // Malformed or incomplete events are dropped without a reply. Modifiers that are not strings
      // are skipped. The SendKey result is discarded, for example when the client is no longer
      // connected.
      try {
        const auto event = nlohmann::json::parse(text);
        if (!event.is_object() || !event["key"].is_string() || !event["code"].is_string() ||
            !event["down"].is_boolean()) {
          return;
        }
        std::vector<std::string> modifiers;
        if (event.contains("modifiers") && event["modifiers"].is_array()) {
          for (const auto& m : event["modifiers"]) {
            if (m.is_string()) modifiers.push_back(m.get<std::string>());
          }
        }
        (void)owner.client->SendKey(event["key"].get<std::string>(),
                                    event["code"].get<std::string>(), event["down"].get<bool>(),
                                    std::move(modifiers));
      } catch (const nlohmann::json::exception&) {
        // Not a key event: ignored.
      }
    }

    // When 16 frames are already waiting, a 17th clears them all. The new frame is copied with its
    // first byte set to 1, so the page draws it whole instead of applying it on top of frames it
    // never got.
    void push(const std::shared_ptr<const std::string>& frame) {
      if (waiting.size() >= k_max_waiting_frames) {
        waiting.clear();
        redraw_next = true;
      }
      if (redraw_next) {
        // The frame is copied because the original is shared with every other viewer, whose first
        // byte must stay 0.
        auto whole = std::make_shared<std::string>(*frame);
        (*whole)[0] = 1;
        waiting.push_back(std::move(whole));
        redraw_next = false;
      } else {
        waiting.push_back(frame);
      }
      // A write already in flight picks up the queue from its completion handler.
      if (!writing) write();
    }

    void write() {
      writing = true;
      auto next = waiting.front();
      waiting.pop_front();
      // `next` is captured so its string outlives the asynchronous write. On an error the chain
      // just stops, and the failing read ends the viewer.
      ws.async_write(asio::buffer(*next), [self = shared_from_this(), next](error_code ec, size_t) {
        self->writing = false;
        if (ec) return;
        if (!self->waiting.empty()) self->write();
      });
    }

    // Closing the socket makes the pending read fail, and that failure calls end().
    void close() {
      error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    }
  };

  // A plain HTTP connection that loops read, handle, reply, read while the client keeps it alive.
  struct HttpSession : std::enable_shared_from_this<HttpSession> {
    Impl& owner;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;

    HttpSession(Impl& o, tcp::socket socket) : owner(o), stream(std::move(socket)) {}

    void read() {
      // A parser is good for one message, so a fresh one with the 16 KiB header and 4 KiB body
      // limits is set up for each request.
      parser.emplace();
      parser->header_limit(16 * 1024);
      parser->body_limit(4096);
      // Each request, including an idle keep-alive wait, gets 30 seconds before the connection is
      // dropped.
      stream.expires_after(std::chrono::seconds(30));
      http::async_read(stream, buffer, *parser, [self = shared_from_this()](error_code ec, size_t) {
        if (ec) return self->end();
        self->handle(self->parser->release());
      });
    }

    void end() {
      owner.sessions.erase(this);
      error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream.close();
    }

    void handle(const http::request<http::string_body>& request) {
      const std::string_view host = request[http::field::host];
      // A foreign Host gets a 403 reply, and the connection is then closed because keep-alive is
      // kept only for OK replies.
      if (!IsViewerHost(host, owner.port))
        return reply(request, http::status::forbidden, "text/plain", "forbidden\n");
      std::string_view target = request.target();
      // The query string is dropped, so "/stats?x=1" is served as "/stats".
      target = target.substr(0, target.find('?'));
      // The upgrade is matched before the method check, so /frames needs no GET or HEAD test here.
      if (target == "/frames" && websocket::is_upgrade(request)) {
        if (!IsViewerOrigin(request[http::field::origin], owner.port)) {
          return reply(request, http::status::forbidden, "text/plain", "forbidden\n");
        }
        // The stream moves into the Viewer, so this session leaves the map and dies once the
        // current handler lets go of it.
        owner.sessions.erase(this);
        std::make_shared<Viewer>(owner, std::move(stream))->start(request);
        return;
      }
      // Any other GET or HEAD target that is neither /ws nor /stats gets the viewer page.
      if (request.method() != http::verb::get && request.method() != http::verb::head) {
        return reply(request, http::status::method_not_allowed, "text/plain",
                     "method not allowed\n");
      }
      if (target == "/ws") {
        nlohmann::ordered_json info;
        // `server` is empty when the address was discovered instead of given.
        info["server"] = owner.session.server;
        info["vm"] = owner.session.vm_id;
        info["session"] = owner.client->SessionID();
        return reply(request, http::status::ok, "application/json", util::ToCompactJSON(info));
      }
      if (target == "/stats") {
        const ClientStats stats = owner.client->Stats();
        nlohmann::ordered_json info;
        info["frames"] = stats.FramesReceived;
        info["bytes"] = stats.BytesReceived;
        info["connected"] = owner.client->IsConnected();
        return reply(request, http::status::ok, "application/json", util::ToCompactJSON(info));
      }
      reply(request, http::status::ok, "text/html; charset=utf-8", owner.page);
    }

    void reply(const http::request<http::string_body>& request, http::status status,
               std::string_view type, std::string body) {
      auto response =
          std::make_shared<http::response<http::string_body>>(status, request.version());
      response->set(http::field::content_type, type);
      response->set(http::field::cache_control, "no-store");
      // Only an OK reply to a keep-alive request keeps the connection, so a 403 or 405 always
      // closes it after the write.
      response->keep_alive(request.keep_alive() && status == http::status::ok);
      const size_t length = body.size();
      // A HEAD reply carries no body but still states the full length, as a GET would.
      if (request.method() != http::verb::head) response->body() = std::move(body);
      response->content_length(length);
      http::async_write(stream, *response,
                        [self = shared_from_this(), response](error_code ec, size_t) {
                          if (ec || !response->keep_alive()) return self->end();
                          self->read();
                        });
    }
  };

  // Each accepted socket becomes a registered HttpSession, and the accept is re-armed. Once the
  // acceptor is closed, the error ends the loop.
  void accept() {
    acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
      if (ec) return;
      auto session = std::make_shared<HttpSession>(*self, std::move(socket));
      self->sessions[session.get()] = session;
      session->read();
      self->accept();
    });
  }

  // On the client's I/O thread: the frame, copied once, goes to every page.
  void relay(const FrameMessage& frame, std::string_view data) {
    const std::string header = EncodeJSON(frame);
    auto message = std::make_shared<std::string>();
    message->reserve(5 + header.size() + data.size());
    message->push_back(0);
    const auto n = static_cast<uint32_t>(header.size());
    for (int shift = 24; shift >= 0; shift -= 8) message->push_back(static_cast<char>(n >> shift));
    message->append(header);
    message->append(data);
    asio::post(io,
               [self = shared_from_this(), message = std::shared_ptr<const std::string>(message)] {
                 for (auto& [key, weak] : self->viewers) {
                   if (auto viewer = weak.lock()) viewer->push(message);
                 }
               });
  }

  // Before serve there is no thread, so the acceptor is closed directly. Otherwise the closing
  // runs on the server thread. The closed acceptor ends the accept loop and the closed sockets
  // make every pending read fail, so io.run runs out of work and returns.
  void shutdown() {
    std::call_once(shut, [this] {
      if (!serving) {
        error_code ignored;
        acceptor.close(ignored);
        return;
      }
      asio::post(io, [this] {
        error_code ignored;
        acceptor.close(ignored);
        for (auto& [key, weak] : viewers) {
          if (auto viewer = weak.lock()) viewer->close();
        }
        for (auto& [key, weak] : sessions) {
          if (auto session = weak.lock()) {
            error_code ignored_too;
            session->stream.socket().close(ignored_too);
          }
        }
      });
      // Allow the connections 5 seconds to wind down, then stop regardless.
      auto done = std::async(std::launch::async, [this] { thread.join(); });
      if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        io.stop();
      }
      done.wait();
    });
  }
};

util::Result<std::unique_ptr<BrowserConsole>> BrowserConsole::listen(uint16_t port) {
  // The constructor is private, so make_unique cannot reach it.
  auto console = std::unique_ptr<BrowserConsole>(new BrowserConsole());
  console->m_impl = std::make_shared<Impl>();
  Impl& impl = *console->m_impl;
  // Binds only the IPv4 loopback address.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  error_code ec;
  impl.acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl.acceptor.bind(endpoint, ec);
  if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return util::Failf("failed to listen on 127.0.0.1:{}: {}", port, util::ErrnoText(ec.value()));
  }
  // Read back from the socket, so a request for port 0 reports the port the system actually chose.
  impl.port = impl.acceptor.local_endpoint().port();
  return console;
}

BrowserConsole::~BrowserConsole() {
  if (m_impl) m_impl->shutdown();
}

uint16_t BrowserConsole::port() const { return m_impl->port; }

std::string BrowserConsole::url() const {
  return "http://127.0.0.1:" + std::to_string(m_impl->port) + "/";
}

// The client, session and page are set before accepting starts, so every handler sees them. The
// frame callback holds its own reference to Impl, so relaying stays valid as long as the client
// keeps the callback.
void BrowserConsole::serve(Client& client, const BrowserSession& session) {
  Impl& impl = *m_impl;
  impl.client = &client;
  impl.session = session;
  impl.page = ViewerPage(session.vm_id, session.profile);
  client.set_on_frame([impl = m_impl](const FrameMessage& frame, std::string_view data) {
    impl->relay(frame, data);
  });
  impl.accept();
  impl.serving = true;
  impl.thread = std::thread([impl = m_impl] { impl->io.run(); });
}

void BrowserConsole::shutdown() { m_impl->shutdown(); }

util::Result<void> BrowserConsole::Run(Client& client, const BrowserSession& session,
                                       const Output& out, const Output& err) {
  // The error callback only prints; errors do not stop the session.
  client.set_on_error(
      [err](const util::Error& error) { err("[ODE Error: " + error.message() + "]\n"); });
  serve(client, session);
  out("Opening browser at " + url() + "\n");
  if (!session.xdg_open.empty()) {
    // A browser that fails to start is not an error: the address is printed for the user to open
    // by hand.
    if (auto started = StartDetached({session.xdg_open, url()}); !started) {
      out("Could not open browser automatically.\nPlease open: " + url() + "\n");
    }
  }
  out("Press Ctrl+C to disconnect.\n");
  // Ctrl+C or SIGTERM only closes the client, which makes client.Run below return.
  auto watch = InterruptWatch::Start([&client](int) { (void)client.Close(); });
  if (!watch) {
    shutdown();
    return util::Fail(watch.error());
  }
  util::Result<void> result = client.Run();
  // The watch is dropped before shutting down, so a later signal no longer reaches the client.
  watch->reset();
  out("\nShutting down...\n");
  shutdown();
  return result;
}

}  // namespace tessaline::vm::ode
