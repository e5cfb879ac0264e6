// The console's browser viewer in headless Chromium: the page served by the command draws the
// stand-in's test pattern, passes typed keys to the VM, keeps a hostile VM ID inert, answers only
// requests addressed to itself, and a viewer port in use fails the command.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "support/headless_chromium.hpp"
#include "support/jpeg_image.hpp"
#include "support/ode_standin.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Polls every 100ms until the limit, then checks once more after the deadline, so a condition that
// comes true at the last moment still counts.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ready();
}

// An xdg-open that records the address it was asked to open and the process that asked.
std::string stub_opener(const TempDir& dir) {
  // The script writes the URL to url.tmp and then renames it to url, so a poller that sees url
  // always reads complete contents. $PPID records the process that ran the opener. The bin
  // directory is returned so it can be put on PATH.
  const std::string bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const std::string script = "#!/bin/sh\necho \"$1\" > " + ShellQuote(dir / "url.tmp") +
                             "\necho \"$PPID\" > " + ShellQuote(dir / "pid") + "\nmv " +
                             ShellQuote(dir / "url.tmp") + " " + ShellQuote(dir / "url") + "\n";
  dir.write("bin/xdg-open", script);
  ::chmod((dir / "bin/xdg-open").c_str(), 0755);
  return bin;
}

// Puts the stub directory first so its xdg-open is found before any other. Falls back to
// /usr/bin:/bin when PATH is unset.
std::string path_with(const std::string& bin) {
  const char* path = std::getenv("PATH");
  return "PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// Removes the newline that echo left after the recorded URL or PID.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// curl discards the body and prints only the status code. The result is -1 if curl could not be
// run; atoi gives 0 for output that is not a number.
int http_status(const std::vector<std::string>& curl_args) {
  util::ProcessOptions options;
  options.argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20"};
  options.argv.insert(options.argv.end(), curl_args.begin(), curl_args.end());
  auto result = util::RunProcess(options);
  return result ? std::atoi(result->stdout_data.c_str()) : -1;
}

TEST(ConsoleBrowser, PageShowsTheDisplayTakesKeysAndKeepsAHostileIDInert) {
  // The VM ID carries an image tag with an onerror handler, a quote and an ampersand. The page
  // must show all of it as text.
  const std::string vm_id = "<img src=x onerror=\"window.pwned=1\">'&";
  OdeStandIn server(OdeScript{.session_id = "s<b>",
                              .width = 320,
                              .height = 240,
                              .pattern_frames = -1,
                              .frame_interval = 100ms});
  TempDir dir;
  const std::string bin = stub_opener(dir);
  // The command blocks until SIGINT, so it runs on another thread. --local-port 0 lets it pick a
  // port, which the test learns from the URL the stub recorded.
  auto command = std::async(std::launch::async, [&] {
    return RunTessalineInPrivateMounts(BinaryRun{
        .args = {"console", vm_id, "--server", server.url("vm1"), "--browser", "--local-port", "0"},
        .env = {path_with(bin)},
        .timeout = 180s});
  });
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "url"); }));
  const std::string url = trimmed(read_file(dir / "url"));
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  const std::string host = url.substr(7, url.size() - 8);

  {
    // The browser is scoped to this block, so it is gone before the plain HTTP checks and the
    // SIGINT below.
    HeadlessChromium chromium(url, 800, 600);
    ASSERT_TRUE(chromium.ok());
    // The first frame drawn shows the canvas.
    ASSERT_TRUE(eventually([&] {
      return chromium.evaluate("document.getElementById('display').style.display") == "block";
    }));
    const json box = chromium.evaluate(
        "(() => { const r = document.getElementById('display').getBoundingClientRect();"
        " return [r.left, r.top, r.width, r.height]; })()");
    ASSERT_TRUE(box.is_array()) << box.dump();
    // The canvas offsets are truncated to whole pixels for sampling the screenshot.
    const int left = box[0].get<double>(), top = box[1].get<double>();
    ASSERT_EQ(box[2].get<double>(), 320);
    ASSERT_EQ(box[3].get<double>(), 240);
    const DecodedImage shot = DecodeJPEG(chromium.screenshot_jpeg());
    // The screenshot must reach past the canvas's right edge, so that every sampled pixel lies
    // inside the image.
    ASSERT_GT(shot.width, left + 320);
    // Samples the centre of each quadrant of the 320x240 pattern. NearColor allows for JPEG's
    // lossy colours.
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{80, 60}, {240, 60}, {80, 180}, {240, 180}}) {
      const RGB want = TestPatternColor(320, 240, x, y);
      const RGB got = shot.at(left + x, top + y);
      EXPECT_TRUE(NearColor(got, want))
          << x << "," << y << ": " << got.r << " " << got.g << " " << got.b;
    }
    // The counters count what arrives.
    ASSERT_TRUE(eventually([&] {
      return chromium.evaluate("Number(document.getElementById('fps').textContent)") > 0;
    }));
    // The page fetches /stats itself, from the same origin as the viewer.
    const json stats = chromium.evaluate("fetch('/stats').then(r => r.json())");
    EXPECT_GT(stats["frames"].get<int64_t>(), 0) << stats.dump();
    EXPECT_GT(stats["bytes"].get<int64_t>(), 0);
    EXPECT_EQ(stats["connected"], true);

    // The VM ID and the session are text, not markup.
    EXPECT_EQ(chromium.evaluate("document.getElementById('vm').textContent"), vm_id);
    EXPECT_EQ(chromium.evaluate("document.title"), "ODE Console: " + vm_id);
    // Checks that the markup in the ID never ran: no pwned flag, no image element, and only the
    // page's own script.
    EXPECT_EQ(chromium.evaluate("typeof window.pwned"), "undefined");
    EXPECT_EQ(chromium.evaluate("document.images.length"), 0);
    EXPECT_EQ(chromium.evaluate("document.scripts.length"), 1);
    EXPECT_EQ(chromium.evaluate("fetch('/ws').then(r => r.json())"),
              (json{{"server", server.url("vm1")}, {"vm", vm_id}, {"session", "s<b>"}}));
    // textContent joins the message's parts with no separators between them.
    EXPECT_EQ(chromium.evaluate("document.getElementById('message').textContent"),
              "ODE Console ReadyServer: " + server.url("vm1") + "Session: s<b>");
    EXPECT_EQ(chromium.evaluate("document.getElementById('state').textContent"), "Connected");

    // Keys typed on the captured canvas reach the VM.
    chromium.click(left + 160, top + 120);
    chromium.press("a", "KeyA", 65);
    chromium.press("ArrowUp", "ArrowUp", 38);
    ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.keys.size() >= 4; }));
    const OdeRecord seen = server.record();
    ASSERT_EQ(seen.keys.size(), 4u);
    EXPECT_TRUE(seen.keys[0].down);
    EXPECT_EQ(seen.keys[0].key, "a");
    EXPECT_EQ(seen.keys[0].code, "KeyA");
    EXPECT_FALSE(seen.keys[1].down);
    EXPECT_EQ(seen.keys[2].key, "ArrowUp");
    // The streamed front() is evaluated only when the expectation fails, which means problems is
    // not empty then.
    EXPECT_TRUE(seen.problems.empty()) << seen.problems.front();
  }

  // Only requests that name the viewer itself are answered.
  EXPECT_EQ(http_status({url + "stats"}), 200);
  // A Host of localhost with the viewer's port is accepted; a foreign host name is refused with
  // 403, with or without the port. A WebSocket upgrade to /frames with a foreign Origin is refused
  // as well.
  EXPECT_EQ(http_status({"-H", "Host: localhost:" + host.substr(host.find(':') + 1), url + "ws"}),
            200);
  EXPECT_EQ(
      http_status({"-H", "Host: attacker.example:" + host.substr(host.find(':') + 1), url + "ws"}),
      403);
  EXPECT_EQ(http_status({"-H", "Host: attacker.example", url}), 403);
  EXPECT_EQ(http_status({"-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
                         "Sec-WebSocket-Version: 13", "-H",
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "-H",
                         "Origin: http://attacker.example", url + "frames"}),
            403);

  // Ctrl+C (SIGINT) ends the session and the command.
  const std::string pid = trimmed(read_file(dir / "pid"));
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::stoi(pid), SIGINT), 0);
  const BinaryResult result = command.get();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("Opening browser at " + url + "\nPress Ctrl+C to disconnect.\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\nShutting down..."), std::string::npos) << result.out;
  // The server must see exactly one close, with the client's reason.
  ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.closed == 1; }));
  EXPECT_EQ(server.record().disconnect_reasons, std::vector<std::string>{"client disconnect"});
}

TEST(ConsoleBrowser, ViewerPortInUseFailsBeforeAnythingElse) {
  // Binding to port 0 gets a free port, and holding the acceptor open keeps it taken while the
  // command tries to listen on it.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string port = std::to_string(taken.local_endpoint().port());
  OdeStandIn server;
  TempDir dir;
  const std::string bin = stub_opener(dir);
  const BinaryResult result = RunTessalineInPrivateMounts(BinaryRun{
      .args = {"console", "vm1", "--server", server.url(), "--browser", "--local-port", port},
      .env = {path_with(bin)}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Error: failed to listen on 127.0.0.1:" + port +
                            ": address already in use\n"),
            std::string::npos)
      << result.err;
  // No URL was recorded and no connection was made, so the failed listen stopped the command
  // before it opened a browser or contacted the server.
  EXPECT_FALSE(std::filesystem::exists(dir / "url"));
  EXPECT_EQ(server.record().connections, 0);
}

}  // namespace
}  // namespace tessaline::testing
