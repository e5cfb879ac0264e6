/*
 * Drives a headless Chromium for browser tests over the DevTools protocol. The constructor spawns
 * the browser in its own process group with a throwaway profile, waits for the DevToolsActivePort
 * file to name the debugging port, finds the page target through /json/list and opens a WebSocket
 * to it. Every later action goes through Impl::call, which sends one numbered command and reads
 * messages until the reply with that id arrives. A start-up failure is reported with ADD_FAILURE
 * and leaves ok() false, after which every call returns null JSON. The destructor closes the
 * socket and kills the whole process group.
 */
#include "support/headless_chromium.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/temp_dir.hpp"
#include "util/hex.hpp"

extern char** environ;

namespace tessaline::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

// A single HTTP/1.1 GET to the local port that returns only the body; the status code is not
// checked, and a connection or read error throws from Beast.
std::string http_get(uint16_t port, const std::string& target) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response.body();
}

}  // namespace

struct HeadlessChromium::Impl {
  // Holds the user data directory, the port file and the browser log.
  TempDir profile;
  pid_t pid = -1;
  asio::io_context io;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws;
  // Ids start at 1 and rise with each command, so each reply can be matched to its command.
  int next_id = 0;

  json call(const std::string& method, json params = json::object()) {
    if (!ws) return json();
    const int id = ++next_id;
    ws->text(true);
    ws->write(asio::buffer(json{{"id", id}, {"method", method}, {"params", params}}.dump()));
    // Events and replies to other ids are read and dropped; the loop blocks, with no timeout,
    // until the matching reply comes.
    for (;;) {
      beast::flat_buffer buffer;
      ws->read(buffer);
      // With exceptions off, a frame that is not JSON parses to a discarded value, which fails
      // is_object and is skipped.
      json reply = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (reply.is_object() && reply.value("id", 0) == id) {
        if (reply.contains("error")) {
          ADD_FAILURE() << method << ": " << reply["error"].dump();
          return json();
        }
        return reply["result"];
      }
    }
  }
};

HeadlessChromium::HeadlessChromium(const std::string& url, int width, int height)
    : m_impl(std::make_unique<Impl>()) {
  const char* override_path = std::getenv("TESSALINE_CHROMIUM");
  const std::string binary = override_path != nullptr ? override_path : "/usr/bin/chromium";
  std::vector<std::string> args{
      binary,
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + m_impl->profile.path().string(),
      "--remote-debugging-port=0",
      "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
  // Run as root, the browser will not start sandboxed, so the sandbox is switched off.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back(url);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  const std::string log = (m_impl->profile.path() / "chromium.log").string();
  // Stdin comes from /dev/null; stdout goes to the log, created with mode 0600, and stderr is
  // duplicated onto it, so a failed start can be shown from the log.
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new group whose id is the child's pid lets the destructor kill the browser and all its
  // helpers at once; the emptied mask keeps the child from inheriting blocked signals.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  const int err =
      ::posix_spawn(&m_impl->pid, binary.c_str(), &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) {
    m_impl->pid = -1;
    ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(err);
    return;
  }

  // Chromium writes the port it took, then the browser's path, once it listens.
  const std::string active = (m_impl->profile.path() / "DevToolsActivePort").string();
  uint16_t port = 0;
  // Up to 1200 tries 50 ms apart, about 60 seconds. The text counts only once it holds a newline,
  // so a half-written port is never taken; stoi reads the first line.
  for (int i = 0; i < 1200 && port == 0; ++i) {
    const std::string text = read_file(active);
    if (text.find('\n') != std::string::npos) port = static_cast<uint16_t>(std::stoi(text));
    if (port == 0) std::this_thread::sleep_for(50ms);
  }
  if (port == 0) {
    ADD_FAILURE() << "chromium did not start: " << read_file(log);
    return;
  }
  std::string page_socket;
  // Up to 200 tries; when several page targets are listed, the last one wins.
  for (int i = 0; i < 200 && page_socket.empty(); ++i) {
    const json targets = json::parse(http_get(port, "/json/list"), nullptr, false);
    if (targets.is_array()) {
      for (const auto& target : targets) {
        if (target.value("type", "") == "page")
          page_socket = target.value("webSocketDebuggerUrl", "");
      }
    }
    if (page_socket.empty()) std::this_thread::sleep_for(50ms);
  }
  if (page_socket.empty()) {
    ADD_FAILURE() << "chromium shows no page";
    return;
  }
  const std::string path = page_socket.substr(page_socket.find('/', std::string("ws://").size()));
  m_impl->ws = std::make_unique<websocket::stream<beast::tcp_stream>>(m_impl->io);
  beast::get_lowest_layer(*m_impl->ws)
      .connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Screenshots come back as base64 inside one message, so the limit is raised to 64 MiB.
  m_impl->ws->read_message_max(64 * 1024 * 1024);
  m_impl->ws->handshake("127.0.0.1:" + std::to_string(port), path);
}

HeadlessChromium::~HeadlessChromium() {
  // The socket closes before the process it talks to is killed.
  m_impl->ws.reset();
  if (m_impl->pid > 0) {
    ::kill(-m_impl->pid, SIGKILL);
    int status = 0;
    ::waitpid(m_impl->pid, &status, 0);
  }
}

bool HeadlessChromium::ok() const { return m_impl->ws != nullptr; }

json HeadlessChromium::evaluate(const std::string& expression) {
  const json result =
      m_impl->call("Runtime.evaluate",
                   {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
  // A thrown exception or rejected promise shows up as exceptionDetails and gives null, as does a
  // result with no value.
  if (!result.is_object() || result.contains("exceptionDetails")) return json();
  return result["result"].value("value", json());
}

void HeadlessChromium::click(int x, int y) {
  // A click is a press and a release at the same point, both with clickCount 1.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    m_impl->call("Input.dispatchMouseEvent",
                 {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
  }
}

void HeadlessChromium::press(const std::string& key, const std::string& code, int key_code) {
  json down = {
      {"type", "keyDown"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", key_code}};
  // Only single-character keys carry text, so named keys such as Enter type no character.
  if (key.size() == 1) down["text"] = key;
  m_impl->call("Input.dispatchKeyEvent", down);
  m_impl->call(
      "Input.dispatchKeyEvent",
      {{"type", "keyUp"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", key_code}});
}

std::string HeadlessChromium::screenshot_jpeg() {
  const json result = m_impl->call("Page.captureScreenshot", {{"format", "jpeg"}, {"quality", 95}});
  if (!result.is_object() || !result["data"].is_string()) return {};
  // An undecodable payload gives an empty string, the same as a failed capture.
  auto bytes = util::Base64Decode(result["data"].get<std::string>());
  return bytes ? *bytes : std::string();
}

}  // namespace tessaline::testing
