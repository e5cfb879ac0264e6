/*
 * Checks the local browser console that relays a Client's ODE session to a web page. The pure
 * helpers come first: host and Origin checks that admit only this machine's viewer address, and an
 * HTML page builder that escapes every inserted text. The two live tests then start an OdeStandIn
 * server, connect a Client, and bind a BrowserConsole to an ephemeral port. They query it over
 * plain HTTP and over a WebSocket at "/frames". The required order is Connect, listen, serve, page
 * handshake, then Client::Run on its own thread, and finally Close or a server disconnect before
 * join and shutdown.
 */
#include "vm/ode/browser_console.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/jpeg_image.hpp"
#include "support/ode_standin.hpp"

namespace tessaline::vm::ode {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::OdeRecord;
using testing::OdeScript;
using testing::OdeStandIn;

TEST(BrowserConsole, HostAndOriginChecks) {
  struct Case {
    const char* host;
    bool ok;
  };
  for (const Case& c :
       {Case{"127.0.0.1:9000", true}, Case{"localhost:9000", true}, Case{"LocalHost:9000", true},
        Case{"127.0.0.1:9001", false}, Case{"127.0.0.1", false},
        Case{"attacker.example:9000", false}, Case{"127.0.0.1.attacker.example:9000", false},
        Case{"", false}, Case{"[::1]:9000", false}, Case{"x127.0.0.1:9000", false}}) {
    EXPECT_EQ(IsViewerHost(c.host, 9000), c.ok) << c.host;
    EXPECT_EQ(IsViewerOrigin(std::string("http://") + c.host, 9000), c.ok) << c.host;
  }
  // Only the http scheme is accepted, and the literal "null" Origin sent by opaque contexts fails.
  EXPECT_FALSE(IsViewerOrigin("https://127.0.0.1:9000", 9000));
  EXPECT_FALSE(IsViewerOrigin("null", 9000));
  EXPECT_TRUE(IsViewerHost("localhost", 80));
}

// Both inserted texts must come out with &, <, >, " and ' replaced by entities, in the title and
// in the profile span.
TEST(BrowserConsole, PageTextsAreEscaped) {
  const std::string page = ViewerPage("<script>\"x\"&'y'</script>", "office<");
  EXPECT_NE(
      page.find(
          "<title>ODE Console: &lt;script&gt;&quot;x&quot;&amp;&#39;y&#39;&lt;/script&gt;</title>"),
      std::string::npos);
  EXPECT_NE(page.find("Profile: <span id=\"profile\">office&lt;</span>"), std::string::npos);
  // No "{{" placeholder may survive substitution, and the raw script tag from the title text must
  // not appear unescaped anywhere.
  EXPECT_EQ(page.find("{{"), std::string::npos);
  EXPECT_EQ(page.find("<script>\""), std::string::npos);
  // Fixed texts the page's script and controls rely on, matched verbatim including the non-ASCII
  // symbols.
  for (const char* text :
       {"Disconnected", "Connecting to ODE server...", "⛶ Fullscreen", "↻ Refresh", "Ctrl+Alt+Del",
        "Click canvas to capture input. Esc to release.", "ODE Console Ready",
        "Connection failed: ", "MSG_CURSOR_POS = 0x62"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
}

// Status code, Content-Type header and body of one HTTP reply.
struct Answer {
  int status = 0;
  std::string type;
  std::string body;
};

// Sends one blocking GET over a fresh connection to 127.0.0.1. The Host header is set by the
// caller, so host checks can be exercised independently of the address dialled.
Answer get(uint16_t port, const std::string& target, const std::string& host) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, host);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return {static_cast<int>(response.result_int()), std::string(response[http::field::content_type]),
          response.body()};
}

// Uses a quote in the session id and a quote and angle brackets in the VM id so that both the JSON
// and the HTML escaping show in the replies.
TEST(BrowserConsole, ServesSessionDetailsAndRelaysFramesAndKeys) {
  OdeStandIn server(OdeScript{.session_id = "s-1\"", .width = 32, .height = 16});
  ClientConfig config = DefaultClientConfig();
  config.ServerURL = server.url();
  config.VMID = "vm\"<1>";
  Client client(config);
  ASSERT_TRUE(client.Connect());
  auto console = BrowserConsole::listen(0);
  ASSERT_TRUE(console) << console.error().message();
  const uint16_t port = (*console)->port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  (*console)->serve(client,
                    BrowserSession{.server = "", .vm_id = config.VMID, .profile = "terminal"});

  // Right after connecting, before the session runs.
  Answer stats = get(port, "/stats", host);
  EXPECT_EQ(stats.status, 200);
  EXPECT_EQ(stats.type, "application/json");
  // Before Run, no frames or bytes have been counted, yet the Client already reports itself
  // connected.
  EXPECT_EQ(stats.body, R"({"frames":0,"bytes":0,"connected":true})");
  // A GET on "/ws" without an upgrade returns the session details as JSON; the query string does
  // not change the route. The "localhost" Host passes like the numeric one.
  Answer info = get(port, "/ws?x=1", "localhost:" + std::to_string(port));
  EXPECT_EQ(info.body, R"({"server":"","vm":"vm\"\u003c1\u003e","session":"s-1\""})");
  EXPECT_EQ(nlohmann::json::parse(info.body)["vm"], config.VMID);
  // Any other path serves the viewer page, with the VM id HTML-escaped.
  Answer page = get(port, "/anything", host);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("vm&quot;&lt;1&gt;"), std::string::npos);
  // The port matches, but a foreign host name is refused with 403.
  EXPECT_EQ(get(port, "/ws", "evil.example:" + std::to_string(port)).status, 403);

  // A page's WebSocket: frames arrive, keys go to the VM.
  asio::io_context io;
  websocket::stream<beast::tcp_stream> viewer(io);
  beast::get_lowest_layer(viewer).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The page's Origin must pass the same check as the Host, so it is set on the upgrade request.
  viewer.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    request.set(http::field::origin, "http://" + host);
  }));
  viewer.handshake(host, "/frames");
  // Run blocks, delivering session traffic until the Client is closed, so it gets its own thread.
  std::thread session([&] { EXPECT_TRUE(client.Run()); });

  // The stand-in streams nothing by itself here; a frame from the VM is a JPEG with a header.
  viewer.text(true);
  viewer.write(
      asio::buffer(std::string(R"({"key":"q","code":"KeyQ","down":true,"modifiers":["Shift"]})")));
  // The malformed message sits between two key events. Exactly two keys must still reach the
  // server, so the bad text is dropped without ending the WebSocket.
  viewer.write(asio::buffer(std::string("not json")));
  viewer.write(asio::buffer(std::string(R"({"key":"q","code":"KeyQ","down":false})")));
  ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.keys.size() == 2; }));
  const OdeRecord seen = server.record();
  EXPECT_EQ(seen.keys[0].key, "q");
  // The modifiers array is forwarded to the server unchanged.
  EXPECT_EQ(seen.keys[0].modifiers.dump(), R"(["Shift"])");
  EXPECT_FALSE(seen.keys[1].down);
  // Close makes Run return; without it the join below would block forever.
  EXPECT_TRUE(client.Close());
  session.join();
  (*console)->shutdown();
}

TEST(BrowserConsole, FramesReachThePage) {
  OdeStandIn server(OdeScript{.width = 32,
                              .height = 16,
                              .pattern_frames = 3,
                              .frame_interval = 50ms,
                              .disconnect_after = true});
  ClientConfig config = DefaultClientConfig();
  config.ServerURL = server.url();
  config.VMID = "vm1";
  Client client(config);
  ASSERT_TRUE(client.Connect());
  auto console = BrowserConsole::listen(0);
  ASSERT_TRUE(console);
  const uint16_t port = (*console)->port();
  const std::string host = "localhost:" + std::to_string(port);
  (*console)->serve(client, BrowserSession{.vm_id = "vm1", .profile = "terminal"});
  asio::io_context io;
  websocket::stream<beast::tcp_stream> viewer(io);
  beast::get_lowest_layer(viewer).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  viewer.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    request.set(http::field::origin, "http://" + host);
  }));
  viewer.handshake(host, "/frames");
  std::thread session([&] { EXPECT_TRUE(client.Run()); });
  // The first frames may have gone by before the page connected; at least one more comes.
  beast::flat_buffer buffer;
  viewer.read(buffer);
  const std::string message = beast::buffers_to_string(buffer.data());
  // A relayed frame is binary: one leading byte, a 4-byte big-endian header length, the JSON
  // header, then the JPEG data. It needs more than those five fixed bytes.
  ASSERT_GT(message.size(), 5u);
  EXPECT_TRUE(viewer.got_binary());
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  // Reads the length from bytes 1 to 4, most significant first. For example, n = 40 puts the
  // header at bytes 5 to 44 and the JPEG from byte 45.
  const uint32_t n = (uint32_t{p[1]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 8) | p[4];
  const auto header = nlohmann::json::parse(message.substr(5, n));
  EXPECT_EQ(header["encoder"], "jpeg");
  EXPECT_EQ(header["width"], 32);
  const testing::DecodedImage image = testing::DecodeJPEG(message.substr(5 + n));
  ASSERT_EQ(image.width, 32);
  // JPEG is lossy, so the pixel is compared with a tolerance rather than exactly.
  EXPECT_TRUE(testing::NearColor(image.at(4, 4), testing::RGB{255, 0, 0}));
  session.join();
  (*console)->shutdown();
}

}  // namespace
}  // namespace tessaline::vm::ode
