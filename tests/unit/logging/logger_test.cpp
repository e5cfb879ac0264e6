/*
 * Exercises the logging package end to end. New builds a logger from a level word, a format word,
 * an output name and optionally a Clock, and the tests read back what it wrote. A fixed clock
 * makes every timestamp predictable, so records are compared byte for byte or by the order of
 * their JSON keys. Other tests capture the process's own standard output and error by redirecting
 * descriptors, check file modes under a restrictive umask, and drive one handler from several
 * threads into a pipe.
 */
#include "logging/logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/level.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::logging {
namespace {

using testing::TempDir;

// 2024-05-01T12:00:00.5Z
std::chrono::system_clock::time_point fixed_time() {
  // Adding 500 ms gives a fraction that JSON prints as ".5" and text as ".500", which shows the
  // two layouts' precision rules.
  return std::chrono::system_clock::time_point(std::chrono::seconds(1714564800)) +
         std::chrono::milliseconds(500);
}

// Passed to New so records carry fixed_time instead of the wall clock.
Clock fixed_clock() {
  return [] { return fixed_time(); };
}

// getline drops each terminator, so a trailing newline adds no empty last element and the count
// equals the number of records.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using tessaline::testing::PermissionsOf;

// The attribute keys of a JSON record, in order.
std::vector<std::string> keys_of(const std::string& line) {
  std::vector<std::string> keys;
  // ordered_json keeps the keys in the order the logger wrote them, which the plain json type
  // would sort.
  nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

// Only exact lower-case words match, with "warning" as an alias for warn. Empty, mixed-case or
// unknown words fall back to Info rather than failing.
TEST(LevelTest, ConfigurationWords) {
  const std::pair<const char*, Level> cases[] = {
      {"debug", Level::Debug},  {"info", Level::Info},   {"warn", Level::Warn},
      {"warning", Level::Warn}, {"error", Level::Error}, {"", Level::Info},
      {"WARNING", Level::Info}, {"Debug", Level::Info},  {"verbose", Level::Info},
  };
  for (const auto& [word, level] : cases) EXPECT_EQ(ParseLevel(word), level) << word;
  EXPECT_EQ(LevelName(Level::Debug), "DEBUG");
  EXPECT_EQ(LevelName(Level::Info), "INFO");
  EXPECT_EQ(LevelName(Level::Warn), "WARN");
  EXPECT_EQ(LevelName(Level::Error), "ERROR");
}

// With a warn threshold only the Warn and Error lines appear, and the ContainerEvent and Audit
// calls leave nothing.
TEST(LoggerTest, RecordsBelowTheLevelAreDropped) {
  TempDir dir;
  std::string path = dir / "log.json";
  auto logger = New("warning", "json", path, fixed_clock());
  ASSERT_TRUE(logger) << logger.error().message();
  logger->Debug("d");
  logger->Info("i", "k", 1);
  logger->Warn("w", "k", "v");
  // An error attribute is written as its message string.
  logger->Error("e", "err", util::Error("boom"));
  logger->ContainerEvent("container.start", "nginx-alpine");
  logger->Audit("container.start", "cli", "", {}, "success", "");
  EXPECT_FALSE(logger->Enabled(Level::Info));
  EXPECT_TRUE(logger->Enabled(Level::Warn));
  EXPECT_EQ(testing::read_file(path),
            "{\"time\":\"2024-05-01T12:00:00.5Z\",\"level\":\"WARN\",\"msg\":\"w\",\"k\":\"v\"}\n"
            "{\"time\":\"2024-05-01T12:00:00.5Z\",\"level\":\"ERROR\",\"msg\":\"e\",\"err\":"
            "\"boom\"}\n");
}

// Only the exact word "text" selects the key=value layout, while "TEXT", an empty word or anything
// else gives JSON. The Debug call below the info level leaves no line.
TEST(LoggerTest, FormatChoosesTheLayout) {
  TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"text", "time=2024-05-01T12:00:00.500Z level=INFO msg=ready n=2\n"},
      {"json",
       "{\"time\":\"2024-05-01T12:00:00.5Z\",\"level\":\"INFO\",\"msg\":\"ready\",\"n\":2}\n"},
      {"TEXT",
       "{\"time\":\"2024-05-01T12:00:00.5Z\",\"level\":\"INFO\",\"msg\":\"ready\",\"n\":2}\n"},
      {"", "{\"time\":\"2024-05-01T12:00:00.5Z\",\"level\":\"INFO\",\"msg\":\"ready\",\"n\":2}\n"},
  };
  int index = 0;
  for (const auto& [format, want] : cases) {
    // Each case gets its own file, because opening an existing path appends to it.
    std::string path = dir / ("log" + std::to_string(index++));
    auto logger = New("info", format, path, fixed_clock());
    ASSERT_TRUE(logger) << logger.error().message();
    logger->Debug("hidden");
    logger->Info("ready", "n", 2);
    EXPECT_EQ(testing::read_file(path), want) << format;
  }
}

TEST(LoggerTest, ContainerEventAttributesInOrder) {
  TempDir dir;
  std::string path = dir / "log";
  auto logger = New("info", "json", path, fixed_clock());
  ASSERT_TRUE(logger);
  // The record starts with the message "container lifecycle event", then event, container_id and
  // an event_time taken from the clock. The extra attributes follow in the order given.
  logger->ContainerEvent("container.destroy", "myorg/app-v1", {{"actor", "cli"}, {"n", 3}});
  std::vector<std::string> lines = lines_of(testing::read_file(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "{\"time\":\"2024-05-01T12:00:00.5Z\",\"level\":\"INFO\",\"msg\":\"container lifecycle "
            "event\",\"event\":\"container.destroy\",\"container_id\":\"myorg/app-v1\","
            "\"event_time\":\"2024-05-01T12:00:00.5Z\",\"actor\":\"cli\",\"n\":3}");
}

// In every case action, actor, result and time are written. container_id and error appear only
// when non-empty, and each parameter becomes a key prefixed "param." placed after them.
TEST(LoggerTest, AuditRecordCarriesOnlyWhatIsSet) {
  TempDir dir;
  std::string path = dir / "log";
  auto logger = New("info", "json", path, fixed_clock());
  ASSERT_TRUE(logger);
  logger->Audit("container.freeze", "cli", "", {}, "success", "");
  logger->Audit("container.start", "cli", "nginx-alpine", {}, "failure", "unit not found");
  logger->Audit("container.create", "cli", "nginx-alpine", {{"node", "b"}, {"image", "a"}},
                "success", "");
  std::vector<std::string> lines = lines_of(testing::read_file(path));
  ASSERT_EQ(lines.size(), 3u);

  EXPECT_EQ(lines[0],
            "{\"time\":\"2024-05-01T12:00:00.5Z\",\"level\":\"INFO\",\"msg\":\"audit\","
            "\"audit_action\":\"container.freeze\",\"audit_actor\":\"cli\",\"audit_result\":"
            "\"success\",\"audit_time\":\"2024-05-01T12:00:00.5Z\"}");
  EXPECT_EQ(keys_of(lines[1]),
            (std::vector<std::string>{"time", "level", "msg", "audit_action", "audit_actor",
                                      "audit_result", "audit_time", "container_id", "error"}));
  auto failure = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(failure["audit_result"], "failure");
  EXPECT_EQ(failure["error"], "unit not found");
  EXPECT_EQ(failure["container_id"], "nginx-alpine");

  // Parameters are compared after sorting because their order in the line is not pinned; "node"
  // was passed before "image".
  std::vector<std::string> keys = keys_of(lines[2]);
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8),
            (std::vector<std::string>{"time", "level", "msg", "audit_action", "audit_actor",
                                      "audit_result", "audit_time", "container_id"}));
  std::vector<std::string> params(keys.begin() + 8, keys.end());
  std::sort(params.begin(), params.end());
  EXPECT_EQ(params, (std::vector<std::string>{"param.image", "param.node"}));
  auto with_params = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(with_params["param.image"], "a");
  EXPECT_EQ(with_params["param.node"], "b");
}

// The text layout quotes the error because it contains spaces, and prints both times with three
// fraction digits.
TEST(LoggerTest, TextAuditRecord) {
  TempDir dir;
  std::string path = dir / "log";
  auto logger = New("info", "text", path, fixed_clock());
  ASSERT_TRUE(logger);
  logger->Audit("container.stop", "cli", "web", {}, "failure", "exit status 5");
  EXPECT_EQ(testing::read_file(path),
            "time=2024-05-01T12:00:00.500Z level=INFO msg=audit audit_action=container.stop "
            "audit_actor=cli audit_result=failure audit_time=2024-05-01T12:00:00.500Z "
            "container_id=web error=\"exit status 5\"\n");
}

// The new file comes out 0644 although umask 077 is in force, so creation does not take its mode
// from the umask. The umask is restored right after New.
TEST(LoggerTest, LogFileIsCreatedWithMode0644AndAppendedTo) {
  TempDir dir;
  std::string path = dir / "tess.log";
  mode_t old_mask = ::umask(077);
  auto first = New("info", "json", path, fixed_clock());
  ::umask(old_mask);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(PermissionsOf(path), 0644u);
  first->Info("one");

  // An existing file keeps its contents and its mode.
  ::chmod(path.c_str(), 0600);
  auto second = New("info", "text", path, fixed_clock());
  ASSERT_TRUE(second);
  second->Info("two");
  // first was opened before second and still writes after it, yet its line lands last, so both
  // handles write at the end of the file.
  first->Info("three");
  EXPECT_EQ(PermissionsOf(path), 0600u);
  std::vector<std::string> lines = lines_of(testing::read_file(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"msg\":\"one\""), std::string::npos);
  EXPECT_NE(lines[1].find("msg=two"), std::string::npos);
  EXPECT_NE(lines[2].find("\"msg\":\"three\""), std::string::npos);
}

// A missing parent directory is not created, and a directory is refused as output. Both errors
// wrap the open failure and quote the output name.
TEST(LoggerTest, OutputThatCannotBeOpenedFails) {
  TempDir dir;
  std::string missing_dir = dir / "no/such/dir/tess.log";
  auto logger = New("info", "json", missing_dir);
  ASSERT_FALSE(logger);
  EXPECT_EQ(logger.error().message(), "open log output \"" + missing_dir + "\": open " +
                                          missing_dir + ": no such file or directory");

  std::filesystem::create_directory(dir / "a-directory");
  logger = New("info", "json", dir / "a-directory");
  ASSERT_FALSE(logger);
  EXPECT_EQ(logger.error().message(), "open log output \"" + (dir / "a-directory") + "\": open " +
                                          (dir / "a-directory") + ": is a directory");
}

// Runs `body` with standard output or error sent to a file, and gives back what was written.
template <typename Body>
std::string capture_descriptor(int fd, const TempDir& dir, Body body) {
  // The file name carries the descriptor number, so nested captures of stdout and stderr in one
  // directory do not collide.
  std::string path = dir / ("captured-" + std::to_string(fd));
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A duplicate of the original descriptor is kept so it can be put back. dup2 then points fd at
  // the file, and the file's own descriptor is closed because fd now refers to it.
  int saved = ::dup(fd);
  ::dup2(file, fd);
  ::close(file);
  // An ASSERT inside body returns only from the lambda, so the descriptor is still restored after
  // a failed assertion there.
  body();
  ::dup2(saved, fd);
  ::close(saved);
  return testing::read_file(path);
}

// An empty name and "stdout" both go to standard output, and "stderr" goes to standard error. The
// last checks confirm neither word became a file in the working directory.
TEST(LoggerTest, StandardStreamsByName) {
  TempDir dir;
  std::string out = capture_descriptor(STDOUT_FILENO, dir, [] {
    for (const char* name : {"", "stdout"}) {
      auto logger = New("info", "text", name, fixed_clock());
      ASSERT_TRUE(logger);
      logger->Info("to stdout", "name", name);
    }
  });
  // Text layout quotes the empty name, and it quotes "to stdout" because of its space.
  EXPECT_EQ(out,
            "time=2024-05-01T12:00:00.500Z level=INFO msg=\"to stdout\" name=\"\"\n"
            "time=2024-05-01T12:00:00.500Z level=INFO msg=\"to stdout\" name=stdout\n");
  std::string err = capture_descriptor(STDERR_FILENO, dir, [] {
    auto logger = New("info", "text", "stderr", fixed_clock());
    ASSERT_TRUE(logger);
    logger->Info("to stderr");
  });
  EXPECT_EQ(err, "time=2024-05-01T12:00:00.500Z level=INFO msg=\"to stderr\"\n");
  EXPECT_FALSE(std::filesystem::exists("stdout"));
  EXPECT_FALSE(std::filesystem::exists("stderr"));
}

// Default needs no setup. It writes plain lines at info level, so the Debug call adds nothing.
TEST(LoggerTest, DefaultLoggerWritesPlainLinesToStandardError) {
  TempDir dir;
  std::string err = capture_descriptor(STDERR_FILENO, dir, [] {
    Default().Info("FIPS mode", "enabled", false);
    Default().Debug("not shown");
  });
  // 2024/05/01 12:00:00 INFO FIPS mode enabled=false, in local time.
  ASSERT_EQ(err.size(), std::string("2024/05/01 12:00:00 INFO FIPS mode enabled=false\n").size())
      << err;
  EXPECT_EQ(err.substr(4, 1), "/");
  EXPECT_EQ(err.substr(7, 1), "/");
  EXPECT_EQ(err.substr(19), " INFO FIPS mode enabled=false\n");
}

// NewDiscard still reports Info as enabled and Debug as not, so callers' level checks behave as
// usual while records go nowhere.
TEST(LoggerTest, DiscardingLoggerWritesNothing) {
  TempDir dir;
  std::string out = capture_descriptor(STDOUT_FILENO, dir, [&] {
    std::string err = capture_descriptor(STDERR_FILENO, dir, [] {
      Logger logger = NewDiscard();
      EXPECT_TRUE(logger.Enabled(Level::Info));
      EXPECT_FALSE(logger.Enabled(Level::Debug));
      logger.Info("dropped");
      logger.Audit("container.create", "cli", "x", {{"a", "b"}}, "success", "");
    });
    EXPECT_EQ(err, "");
  });
  EXPECT_EQ(out, "");
}

TEST(LoggerTest, ConcurrentRecordsNeverInterleave) {
  // A pipe whose reader is slower than the writers: records longer than the pipe's atomic write
  // size are written in pieces, so only the output's lock keeps lines whole.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[1024];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  {
    // The handler is built directly over the pipe's write end rather than through New.
    Logger logger(
        std::make_shared<Handler>(Layout::JSON, Level::Info, Output::for_descriptor(fds[1])));
    constexpr int k_threads = 6;
    constexpr int k_records = 60;
    const std::string padding(8000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < k_records; ++i) {
          logger.Info("record", "thread", t, "i", i, "pad", padding);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);

    std::vector<std::string> lines = lines_of(received);
    ASSERT_EQ(lines.size(), static_cast<size_t>(k_threads * k_records));
    // next[t] holds the index that thread t's next record must carry.
    std::vector<int> next(k_threads, 0);
    for (const std::string& line : lines) {
      // Parsing without exceptions lets a torn line fail the assertion with its start printed,
      // instead of throwing.
      auto record = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(record.is_discarded()) << line.substr(0, 200);
      int t = record["thread"];
      EXPECT_EQ(record["i"], next[t]++);  // each thread's records in its own order
      EXPECT_EQ(record["pad"], padding);
    }
  }
}

}  // namespace
}  // namespace tessaline::logging
