// The program killed with SIGKILL at many instants of pull, create, destroy, secret create,
// zarududo snapshot and restore, and trust add: after every kill no file under its final name is
// partial, running the command again succeeds, and destroy removes what a killed create left.
// The kills and checks are made by crash_driver inside one private mount namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>

#include "container_image.hpp"
#include "support/http_fault_server.hpp"
#include "support/run_binary.hpp"

namespace tessaline::testing {
namespace {

// Kills that must land during each command.
constexpr int k_kills = 100;

// One case per command, each in a private mount namespace of its own, so that they run side by
// side.
class CrashSafety : public ::testing::TestWithParam<const char*> {};

TEST_P(CrashSafety, EveryKillLeavesWholeFilesAndARunThatSucceeds) {
  const std::string command = GetParam();
  // The shipped program (the statically linked release build scripts/test.sh names): its run is
  // the one whose instants matter, and it starts fast enough for hundreds of kills per command,
  // which the sanitizer build does not.
  const char* static_binary = std::getenv("TESSALINE_STATIC_BINARY");
  if (static_binary == nullptr || *static_binary == '\0') {
    GTEST_SKIP() << "TESSALINE_STATIC_BINARY names no statically linked build of the program";
  }
  TestKey key = TestKey::Generate(KeyType::ed25519);
  ContainerImage image = BaseImage("crashy-1.0", {"/bin/app"});
  image.add_directory("/bin");
  image.add_file("/bin/app", "#!/bin/sh\necho app\n", 0755);
  image.add_directory("/usr");
  for (int dir = 0; dir < 2; ++dir) {
    const std::string path = "/usr/d" + std::to_string(dir);
    image.add_directory(path);
    for (int i = 0; i < 20; ++i) {
      image.add_file(path + "/f" + std::to_string(i),
                     "file " + std::to_string(dir * 20 + i) + "\n" +
                         std::string(static_cast<size_t>(i) * 300, 'c'));
    }
  }
  image.seal(&key);
  ASSERT_FALSE(image.json.empty());

  HttpFaultServer server;
  server.set_reply("/v2/public/crashy-1.0/latest.json", FaultReply::Ok(image.json));
  for (const auto& [hex, content] : image.blobs) {
    server.set_reply("/sha256/" + hex, FaultReply::Ok(content));
  }
  PrivateMounts mounts;
  mounts.files = {{"/etc/tess/config.yaml", "manifest_url: " + server.url() + "\ncdn_url: " +
                                                server.url() + "\nledger_url: \"\"\n"},
                  {"/etc/tess/trust-policy.yaml", BuilderTrustPolicy()},
                  {k_builder_key_path, key.public_pem()}};
  BinaryResult result = RunBinaryInPrivateMounts(
      CRASH_DRIVER,
      BinaryRun{
          .args = {static_binary, command, std::to_string(k_kills), "crashy:1.0", "crashy-1.0"},
          .unset_env = {"TESSALINE_MODE", "TESSALINE_SIGNATURE_FAILURE_ACTION",
                        "TESSALINE_AUTH_TOKEN", "NODE_CLEARANCE_LEVEL", "TESS_COMPLIANCE_MODE"},
          .timeout = std::chrono::minutes(14)},
      mounts);
  std::cout << result.out;
  ASSERT_EQ(result.exit_code, 0) << result.err;
  if (result.out.find("@@failure") != std::string::npos && !server.requests().empty()) {
    std::cout << "first request: " << server.requests().front().path << "\n";
  }

  EXPECT_EQ(result.out.find("@@failure"), std::string::npos);
  const std::regex line(
      R"(@@command ([a-z ]+) attempts=(\d+) kills=(\d+) instants=(\d+) span_us=(\d+) failures=(\d+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(result.out, m, line)) << result.out;
  EXPECT_EQ(m[1].str(), command);
  EXPECT_GE(std::stoi(m[3]), 100) << "too few kills landed";
  EXPECT_GE(std::stoi(m[4]), 100) << "too few distinct instants";
  EXPECT_EQ(std::stoi(m[6]), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, CrashSafety,
                         ::testing::Values("pull", "create", "destroy", "secret create",
                                           "zarududo snapshot", "zarududo restore", "trust add"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) {
                             if (*c != ' ') name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace tessaline::testing
