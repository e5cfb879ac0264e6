#include "vm/ode/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/ode_standin.hpp"
#include "support/pki.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::vm::ode {
namespace {

using namespace std::chrono_literals;
using testing::OdeRecord;
using testing::OdeScript;
using testing::OdeStandIn;
using testing::OdeWireMessage;

// Points the config at the given URL for VM "vm1", with a 5 s connect timeout that some tests
// shorten.
ClientConfig config_for(const std::string& url) {
  ClientConfig config = DefaultClientConfig();
  config.ServerURL = url;
  config.VMID = "vm1";
  config.ConnectTimeout = 5s;
  return config;
}

// Errors reported through the error callback, collected from the I/O thread.
struct Errors {
  // Guards texts, since the callback runs on the Client's I/O thread rather than the test's.
  std::mutex mutex;
  std::vector<std::string> texts;
  void attach(Client& client) {
    client.set_on_error([this](const util::Error& error) {
      std::lock_guard lock(mutex);
      texts.push_back(error.message());
    });
  }
};

// The hello is compared as a dumped string. nlohmann::json sorts object keys, so the order is
// alphabetical whatever order the client used.
TEST(Client, HandshakeKeysAndCloseAsTheServerSeesThem) {
  OdeStandIn server(OdeScript{.session_id = "s-42", .width = 1280, .height = 720});
  ClientConfig config = config_for(server.url("vm1"));
  config.Token = "secret-token";
  config.Profile = "office";
  Client client(config);
  ASSERT_TRUE(client.Connect()) << "connect";
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.SessionID(), "s-42");
  EXPECT_EQ(client.Resolution(), std::make_pair(int64_t{1280}, int64_t{720}));
  EXPECT_TRUE(client.Stats().Connected);

  const OdeRecord seen = server.record();
  EXPECT_EQ(seen.origin, "http://localhost/");
  EXPECT_EQ(seen.target, "/ode/vm/vm1");
  ASSERT_TRUE(seen.hello);
  EXPECT_EQ(
      seen.hello->dump(),
      R"({"capabilities":["jpeg","webp","input","clipboard"],"client_version":"1.0.0","profile":"office","token":"secret-token","vm_id":"vm1"})");

  // Each successful SendKey counts as one input event sent, giving 2 after these two calls.
  ASSERT_TRUE(client.SendKey("a", "Keya", true, {}));
  ASSERT_TRUE(client.SendKey("a", "Keya", false, {"Shift"}));
  EXPECT_EQ(client.Stats().InputEventsSent, 2);
  ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.keys.size() == 2; }));

  ASSERT_TRUE(client.Close());
  // Close on an already closed client succeeds, and afterwards both SendKey and Run fail with
  // "client not connected".
  EXPECT_TRUE(client.Close());  // a second close does nothing
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(client.Stats().Connected);
  auto late = client.SendKey("b", "Keyb", true, {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "client not connected");
  auto run = client.Run();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "client not connected");

  // Waits for the server to see the close before checking its record, so the key and disconnect
  // entries are final.
  ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.closed == 1; }));
  const OdeRecord after = server.record();
  ASSERT_EQ(after.keys.size(), 2u);
  EXPECT_TRUE(after.keys[0].down);
  EXPECT_EQ(after.keys[0].key, "a");
  EXPECT_EQ(after.keys[0].code, "Keya");
  // An empty modifier list is sent without a modifiers field, so the server reads null rather than
  // an empty array.
  EXPECT_TRUE(after.keys[0].modifiers.is_null());
  EXPECT_FALSE(after.keys[1].down);
  EXPECT_EQ(after.keys[1].modifiers.dump(), R"(["Shift"])");
  // A client-initiated Close sends exactly one disconnect, carrying the reason "client
  // disconnect".
  EXPECT_EQ(after.disconnect_reasons, std::vector<std::string>{"client disconnect"});
  EXPECT_TRUE(after.problems.empty()) << after.problems.front();
}

TEST(Client, RefusedOrSilentHelloLeavesNoConnection) {
  struct Case {
    OdeScript::Hello hello;
    const char* error;
  };
  // A 403 reply surfaces its message and code in the Connect error. A server that never acks runs
  // out the 500 ms ConnectTimeout and reports an i/o timeout.
  for (const Case& c :
       {Case{OdeScript::Hello::Error403, "server error: forbidden: bad token (code 403)"},
        Case{OdeScript::Hello::Silence, "failed to receive hello ack: i/o timeout"}}) {
    SCOPED_TRACE(c.error);
    OdeStandIn server(OdeScript{.hello = c.hello});
    ClientConfig config = config_for(server.url());
    config.ConnectTimeout = 500ms;
    Client client(config);
    auto connected = client.Connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message(), c.error);
    EXPECT_FALSE(client.IsConnected());
    // The server sees its connection end without the client going away.
    EXPECT_TRUE(server.wait_for([](const OdeRecord& r) { return r.closed == 1; }));
    // Close on a client whose Connect failed still returns success.
    EXPECT_TRUE(client.Close());
  }
}

TEST(Client, ConnectErrors) {
  // A port that accepts connections (the kernel's backlog) but never answers the handshake.
  boost::asio::io_context io;
  // The acceptor listens but never accepts. The kernel completes the TCP handshake from its
  // backlog, so the client's dial succeeds and its WebSocket upgrade waits for a reply.
  boost::asio::ip::tcp::acceptor mute(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto mute_port = mute.local_endpoint().port();
  // A port that nothing listens on.
  boost::asio::ip::tcp::acceptor closed(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  // The port is bound and then released, so dialling it is refused.
  const auto closed_port = closed.local_endpoint().port();
  closed.close();

  struct Case {
    std::string url;
    std::string error;
  };
  // Only message prefixes are compared, because the tails of some errors, such as the out-of-range
  // port, come from the URL parser.
  const std::vector<Case> cases = {
      {"", "server URL is required"},
      {"http://127.0.0.1/ode", "invalid WebSocket config: unsupported URL scheme \"http\""},
      {"ws://127.0.0.1:99999/x", "invalid WebSocket config: "},
      {"ws://127.0.0.1:" + std::to_string(closed_port) + "/ode/vm/vm1",
       "connection failed: connection refused"},
      {"ws://127.0.0.1:" + std::to_string(mute_port) + "/ode/vm/vm1", "connection timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ClientConfig config = config_for(c.url);
    // A short ConnectTimeout keeps the mute-port case to about 300 ms.
    config.ConnectTimeout = 300ms;
    Client client(config);
    auto connected = client.Connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message().substr(0, c.error.size()), c.error)
        << connected.error().message();
  }
  // The timed-out dial was cancelled, not left running: its connection, which got as far as the
  // handshake request, is already closed.
  boost::asio::ip::tcp::socket left = mute.accept();
  std::string request;
  boost::system::error_code ec;
  boost::asio::read(left, boost::asio::dynamic_buffer(request), ec);
  EXPECT_EQ(ec, boost::asio::error::eof) << ec.message();
  // rfind at position 0 tests that the request starts with the upgrade's request line.
  EXPECT_EQ(request.rfind("GET /ode/vm/vm1 HTTP/1.1\r\n", 0), 0u) << request;
}

TEST(Client, SessionMessagesFromTheServer) {
  // Frame data filling the payload to exactly 16 MiB.
  const nlohmann::json frame_header = {
      {"seq", 9}, {"encoder", "jpeg"}, {"width", 8}, {"height", 8}, {"keyframe", true}};
  // The frame payload holds a 4-byte header length, the dumped header and the data. Subtracting
  // the first two from k_max_payload makes the whole payload exactly the limit, which is accepted.
  const size_t data_size = k_max_payload - 4 - frame_header.dump().size();
  std::string data(data_size, '\0');
  // Varying bytes let the callback's byte-for-byte comparison catch truncation or shifting.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  OdeScript script;
  // After the ack the server sends six messages in this order: one declaring a length one byte
  // over the limit, the full-size frame, a frame claiming an 80-byte header followed by only two
  // bytes, a non-fatal error containing an escape sequence, a resize to 800x600, and one more the
  // client neither reports nor acts on.
  script.after_ack = {
      OdeWireMessage(0x20, "{}", 16777217),
      OdeWireMessage(0x20, testing::OdeFramePayload(frame_header, data)),
      OdeWireMessage(0x20, std::string("\0\0\0\x50{}", 6)),
      OdeWireMessage(0x08, R"({"code":5,"message":"bad\u001b[31m","fatal":false})"),
      OdeWireMessage(0x60, R"({"width":800,"height":600})"),
      OdeWireMessage(0x99, "{}"),
  };
  // The client must answer each of the three pings with a pong.
  script.pings = 3;
  script.disconnect_after = true;
  OdeStandIn server(script);

  Client client(config_for(server.url()));
  Errors errors;
  errors.attach(client);
  size_t frames = 0;
  bool whole = false;
  client.set_on_frame([&](const FrameMessage& frame, std::string_view got) {
    ++frames;
    whole = frame.Seq == 9 && got == data;
  });
  std::pair<int64_t, int64_t> resized;
  client.set_on_resize([&](int64_t w, int64_t h) { resized = {w, h}; });
  ASSERT_TRUE(client.Connect());
  // The server's disconnect ends the session without an error.
  ASSERT_TRUE(client.Run());
  EXPECT_FALSE(client.IsConnected());

  EXPECT_EQ(frames, 1u);
  EXPECT_TRUE(whole);
  EXPECT_EQ(client.Stats().FramesReceived, 1);
  // BytesReceived counts only the frame data, not the header or the length prefix.
  EXPECT_EQ(client.Stats().BytesReceived, static_cast<int64_t>(data_size));
  EXPECT_EQ(resized, std::make_pair(int64_t{800}, int64_t{600}));
  EXPECT_EQ(client.Resolution(), resized);
  // The three texts arrive in the order the messages were sent. The ESC control character in the
  // server's message is rendered as the text "\x1b" rather than passed through raw.
  EXPECT_EQ(errors.texts, (std::vector<std::string>{
                              "decode error: payload too large: 16777217 > 16777216",
                              "frame parse error: invalid header length: 80",
                              "server error: bad\\x1b[31m (code 5)",
                          }));
  ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.closed == 1; }));
  const OdeRecord seen = server.record();
  EXPECT_EQ(seen.pongs, 3);
  EXPECT_EQ(seen.disconnect_reasons, std::vector<std::string>{"client disconnect"});
  EXPECT_TRUE(seen.problems.empty()) << seen.problems.front();
}

// The client pings every 100 ms while the server stays silent. The 600 ms ReadTimeout still
// expires, because outgoing pings do not count as received data.
TEST(Client, SilenceEndsTheSessionWithAReceiveErrorDespitePings) {
  OdeStandIn server;
  ClientConfig config = config_for(server.url());
  config.ReadTimeout = 600ms;
  config.PingInterval = 100ms;
  Client client(config);
  Errors errors;
  errors.attach(client);
  ASSERT_TRUE(client.Connect());
  auto run = client.Run();
  ASSERT_FALSE(run);
  // The same timeout is both Run's error and the single text given to the error callback.
  EXPECT_EQ(run.error().message(), "receive error: i/o timeout");
  EXPECT_EQ(errors.texts, std::vector<std::string>{"receive error: i/o timeout"});
  EXPECT_FALSE(client.IsConnected());
  ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.closed == 1; }));
  EXPECT_GE(server.record().pings_received, 1);
  // After the failed session the client is disconnected, so sending keys fails.
  EXPECT_FALSE(client.SendKey("a", "Keya", true, {}));
}

// A fatal server error is reported through the callback, but Run still returns success and the
// client sends its own disconnect. The second block sends frames endlessly and relies on a Close
// from another thread to make Run return success.
TEST(Client, FatalServerErrorAndCloseFromAnotherThread) {
  {
    OdeScript script;
    script.after_ack = {OdeWireMessage(0x08, R"({"code":500,"message":"gone","fatal":true})")};
    OdeStandIn server(script);
    Client client(config_for(server.url()));
    Errors errors;
    errors.attach(client);
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.Run());
    EXPECT_EQ(errors.texts, std::vector<std::string>{"server error: gone (code 500)"});
    ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.closed == 1; }));
    EXPECT_EQ(server.record().disconnect_reasons, std::vector<std::string>{"client disconnect"});
  }
  {
    OdeStandIn server(OdeScript{.pattern_frames = -1, .frame_interval = 20ms});
    Client client(config_for(server.url()));
    ASSERT_TRUE(client.Connect());
    std::thread closer([&] {
      // Waiting for three sent messages makes sure the session is under way before Close is
      // called.
      server.wait_for([](const OdeRecord& r) { return r.sent >= 3; });
      EXPECT_TRUE(client.Close());
    });
    EXPECT_TRUE(client.Run());
    closer.join();
    EXPECT_GE(client.Stats().FramesReceived, 1);
    ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.closed == 1; }));
    EXPECT_EQ(server.record().disconnect_reasons, std::vector<std::string>{"client disconnect"});
  }
}

TEST(Client, SecureWebSocketChecksTheServerCertificate) {
  testing::TempDir dir;
  const testing::TestKey ca_key = testing::TestKey::Generate(testing::KeyType::ecdsa_p256);
  const testing::TestCertificate ca =
      testing::IssueCertificate({.common_name = "ODE Test CA", .ca = true}, ca_key, nullptr);
  const std::string ca_file = dir.write("ca.pem", ca.pem());
  struct Case {
    std::vector<std::string> ip_sans;
    std::vector<std::string> dns_sans;
    std::string error;  // empty: connects
  };
  const std::vector<Case> cases = {
      {{"127.0.0.1"}, {}, ""},
      {{}, {"display.example"}, "connection failed: certificate verify failed: "},
  };
  for (const Case& c : cases) {
    const testing::TestKey key = testing::TestKey::Generate(testing::KeyType::ecdsa_p256);
    const testing::TestCertificate leaf = testing::IssueCertificate(
        {.common_name = "ode", .dns_sans = c.dns_sans, .ip_sans = c.ip_sans}, key, &ca);
    OdeStandIn server(OdeScript{}, OdeStandIn::Tls{leaf.pem(), key.private_pem()});
    ClientConfig config = config_for(server.url());
    config.CAFile = ca_file;
    Client client(config);
    auto connected = client.Connect();
    if (c.error.empty()) {
      ASSERT_TRUE(connected) << connected.error().message();
      EXPECT_TRUE(server.record().hello.has_value());
    } else {
      ASSERT_FALSE(connected);
      EXPECT_EQ(connected.error().message().substr(0, c.error.size()), c.error)
          << connected.error().message();
      // The TLS failure happens before the hello, so the server never records one.
      EXPECT_FALSE(server.record().hello.has_value());
    }
  }
  // Without the test CA the system's store does not know the server.
  const testing::TestKey key = testing::TestKey::Generate(testing::KeyType::ecdsa_p256);
  const testing::TestCertificate leaf =
      testing::IssueCertificate({.common_name = "ode", .ip_sans = {"127.0.0.1"}}, key, &ca);
  OdeStandIn server(OdeScript{}, OdeStandIn::Tls{leaf.pem(), key.private_pem()});
  Client client(config_for(server.url()));
  auto connected = client.Connect();
  ASSERT_FALSE(connected);
  EXPECT_NE(connected.error().message().find("certificate verify failed"), std::string::npos)
      << connected.error().message();
}

TEST(Client, TokenInTheClearWarning) {
  struct Case {
    const char* url;
    const char* token;
    bool warns;
  };
  const std::vector<Case> cases = {
      {"ws://display.example:8765/ode/vm/a", "t", true},
      {"ws://10.0.0.5/ode/vm/a", "t", true},
      {"ws://display.example/ode/vm/a", "", false},
      {"wss://display.example/ode/vm/a", "t", false},
      {"ws://127.0.0.1:8765/ode/vm/a", "t", false},
      {"ws://127.3.4.5/ode/vm/a", "t", false},
      {"ws://localhost:1/a", "t", false},
      {"ws://[::1]:1/a", "t", false},
      {"ws://[::ffff:127.0.0.1]:1/a", "t", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InsecureTokenWarning(c.url, c.token).has_value(), c.warns) << c.url;
  }
  // The message names the host without its port and path.
  EXPECT_EQ(*InsecureTokenWarning("ws://display.example/x", "t"),
            "Warning: the token is sent unencrypted over ws:// to display.example; use wss:// to "
            "protect it");
}

}  // namespace
}  // namespace tessaline::vm::ode
