// Throughput of the ODE client's receive loop against the limit, a bare Beast read loop over the
// same kind of loopback WebSocket from the same stand-in server in the same run; and the latency
// the browser viewer's relay adds to each frame.
//
//   console_bench [frames] [frame-bytes] [rounds]     (defaults: 2000 frames of 1 MB, 3 rounds)
//
// Prints frames per second and MB/s of each, the ratio client/bare (best round of each), and the
// median per-frame latency stand-in -> client callback and stand-in -> page WebSocket, whose
// difference is what the relay adds.
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "support/ode_standin.hpp"
#include "vm/ode/browser_console.hpp"
#include "vm/ode/client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using tessaline::testing::OdeScript;
using tessaline::testing::OdeStandIn;
using tessaline::testing::OdeWireMessage;
namespace ode = tessaline::vm::ode;

using Clock = std::chrono::steady_clock;

// One timed round: frames and payload bytes counted over one wall-clock span. fps and mbps divide
// by that span, so they mean something only once seconds is set. MB here is 10^6 bytes.
struct Rate {
  double seconds = 0;
  int64_t frames = 0;
  int64_t bytes = 0;
  double fps() const { return frames / seconds; }
  double mbps() const { return bytes / seconds / 1e6; }
};

OdeScript stream_script(int frames, size_t bytes) {
  OdeScript script;
  script.stream_frames = frames;
  script.stream_frame_bytes = bytes;
  script.disconnect_after = true;
  return script;
}

// The client as the console runs it, from Run until the server's disconnect ends the session.
Rate client_round(int frames, size_t bytes) {
  OdeStandIn server(stream_script(frames, bytes));
  ode::ClientConfig config = ode::DefaultClientConfig();
  config.ServerURL = server.url();
  config.VMID = "bench";
  ode::Client client(config);
  // An empty callback keeps the measured cost to the client's own receive path.
  client.set_on_frame([](const ode::FrameMessage&, std::string_view) {});
  if (!client.Connect()) std::abort();
  // Timing starts after Connect. The handshake is left out, as the bare loop leaves out its hello
  // and acknowledgement.
  const auto start = Clock::now();
  if (!client.Run()) std::abort();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const ode::ClientStats stats = client.Stats();
  return {seconds, stats.FramesReceived, stats.BytesReceived};
}

// The limit: Beast's own blocking read loop, counting whole messages until the disconnect.
Rate bare_round(int frames, size_t bytes) {
  OdeStandIn server(stream_script(frames, bytes));
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  // The cap is 16 MiB plus 16 bytes. A frame larger than that fails the read, which throws because
  // no error code is passed.
  ws.read_message_max(16 + 16 * 1024 * 1024);
  ws.handshake("127.0.0.1:" + std::to_string(server.port()), "/ode/vm/bench");
  ws.binary(true);
  const std::string hello =
      OdeWireMessage(0x01, R"({"client_version":"1.0.0","vm_id":"bench","profile":"terminal"})");
  ws.write(asio::buffer(hello));
  beast::flat_buffer buffer;
  ws.read(buffer);  // the acknowledgement
  // Emptying the buffer makes the next read start at offset zero, which the fixed byte offsets
  // below rely on.
  buffer.consume(buffer.size());
  Rate rate;
  const auto start = Clock::now();
  for (;;) {
    ws.read(buffer);
    const auto* p = static_cast<const unsigned char*>(buffer.data().data());
    const uint8_t type = p[1];
    if (type == 0x07) break;
    if (type == 0x20) {
      // Bytes 16 to 19 hold a big-endian length n. n is subtracted from the message size along
      // with the 20 header bytes, so only payload bytes are counted. For example, a 1,000,050-byte
      // message with n = 30 counts 1,000,050 - 20 - 30 = 1,000,000 bytes.
      const uint32_t n =
          (uint32_t{p[16]} << 24) | (uint32_t{p[17]} << 16) | (uint32_t{p[18]} << 8) | p[19];
      rate.frames += 1;
      rate.bytes += static_cast<int64_t>(buffer.size() - 20 - n);
    }
    buffer.consume(buffer.size());
  }
  // The span ends at the message that breaks the loop, so the close below is not timed.
  rate.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  boost::system::error_code ignored;
  ws.close(websocket::close_code::normal, ignored);
  return rate;
}

// Latency is now_ns() minus the stamp read from a frame, so that stamp has to be on this same
// steady clock.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Takes a copy, so sorting leaves the caller's vector unchanged. On an even count it returns the
// upper of the two middle values; for example, 4 values give index 2.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// stamp_stream makes each payload carry a send time, read back below as its first eight bytes. The
// 5 ms interval spaces the frames out.
OdeScript paced_script(int frames, size_t bytes) {
  OdeScript script = stream_script(frames, bytes);
  script.stream_interval = 5ms;
  script.stamp_stream = true;
  return script;
}

// Stand-in -> client callback, per frame, in microseconds.
std::vector<double> direct_latencies(int frames, size_t bytes) {
  OdeStandIn server(paced_script(frames, bytes));
  ode::ClientConfig config = ode::DefaultClientConfig();
  config.ServerURL = server.url();
  config.VMID = "bench";
  ode::Client client(config);
  std::vector<double> latencies;
  client.set_on_frame([&](const ode::FrameMessage&, std::string_view data) {
    int64_t sent;
    // memcpy rather than a cast, because the payload has no alignment guarantee. Dividing by 1e3
    // turns nanoseconds into microseconds.
    std::memcpy(&sent, data.data(), sizeof sent);
    latencies.push_back((now_ns() - sent) / 1e3);
  });
  if (!client.Connect() || !client.Run()) std::abort();
  return latencies;
}

// Stand-in -> client -> viewer relay -> page WebSocket, per frame, in microseconds.
std::vector<double> relayed_latencies(int frames, size_t bytes) {
  OdeStandIn server(paced_script(frames, bytes));
  ode::ClientConfig config = ode::DefaultClientConfig();
  config.ServerURL = server.url();
  config.VMID = "bench";
  ode::Client client(config);
  if (!client.Connect()) std::abort();
  // Port 0 leaves the choice of port to the system. The chosen port is read back for the page
  // connection.
  auto console = ode::BrowserConsole::listen(0);
  if (!console) std::abort();
  const uint16_t port = (*console)->port();
  (*console)->serve(client, ode::BrowserSession{.vm_id = "bench", .profile = "terminal"});
  asio::io_context io;
  websocket::stream<beast::tcp_stream> page(io);
  beast::get_lowest_layer(page).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // The decorator adds to the page's upgrade request an Origin header naming the console's own
  // host and port.
  page.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& request) { request.set("Origin", "http://" + host); }));
  page.read_message_max(64 * 1024 * 1024);
  page.handshake(host, "/frames");
  std::vector<double> latencies;
  std::thread reader([&] {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (page.read(buffer, ec); !ec; page.read(buffer, ec)) {
      const auto* p = static_cast<const unsigned char*>(buffer.data().data());
      // In a relayed message, bytes 1 to 4 hold a big-endian length n. The frame payload, with its
      // stamp first, starts at offset 5 + n.
      const uint32_t n =
          (uint32_t{p[1]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 8) | p[4];
      int64_t sent;
      std::memcpy(&sent, p + 5 + n, sizeof sent);
      latencies.push_back((now_ns() - sent) / 1e3);
      buffer.consume(buffer.size());
    }
  });
  if (!client.Run()) std::abort();
  (*console)->shutdown();
  // Joined only after shutdown. The reader leaves its loop only on a read error.
  reader.join();
  return latencies;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
  const size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  Rate best_client, best_bare;
  for (int round = 0; round < rounds; ++round) {
    const Rate bare = bare_round(frames, bytes);
    const Rate client = client_round(frames, bytes);
    std::printf("round %d: client %.0f fps %.0f MB/s, bare Beast loop %.0f fps %.0f MB/s\n",
                round + 1, client.fps(), client.mbps(), bare.fps(), bare.mbps());
    // A round in which either side counted a different number of frames than were sent stops the
    // run with exit 1, before any ratio is printed.
    if (client.frames != frames || bare.frames != frames) {
      std::fprintf(stderr, "frames lost: client %lld, bare %lld of %d\n",
                   static_cast<long long>(client.frames), static_cast<long long>(bare.frames),
                   frames);
      return 1;
    }
    // seconds == 0 marks a best not yet set. The best round is chosen by MB/s, and the fps printed
    // with it comes from that same round.
    if (best_client.seconds == 0 || client.mbps() > best_client.mbps()) best_client = client;
    if (best_bare.seconds == 0 || bare.mbps() > best_bare.mbps()) best_bare = bare;
  }
  // The ratio is client MB/s over bare MB/s, each from its best round; for example, 900 over 1000
  // prints 0.900.
  std::printf(
      "receive loop: client %.0f fps %.0f MB/s vs bare Beast read loop %.0f fps %.0f MB/s: "
      "ratio %.3f\n",
      best_client.fps(), best_client.mbps(), best_bare.fps(), best_bare.mbps(),
      best_client.mbps() / best_bare.mbps());

  // The latency part always uses 400 frames of 64 KiB, whatever the arguments.
  const int paced = 400;
  const size_t paced_bytes = 64 * 1024;
  const double direct = median(direct_latencies(paced, paced_bytes));
  const double relayed = median(relayed_latencies(paced, paced_bytes));
  std::printf(
      "relay latency (%d frames of %zu bytes, median): stand-in -> client %.0f us, "
      "stand-in -> page %.0f us: the relay adds %.0f us per frame\n",
      paced, paced_bytes, direct, relayed, relayed - direct);
  return 0;
}
