// Image references: how each shape is split, which are refused with which message, and the
// manifest ID and URL each one maps to.
#include "cli/image_ref.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::cli {
namespace {

TEST(ImageRef, AcceptedShapes) {
  // `want` holds, in order, the expected Registry, Namespace, Name, Tag and ManifestID, as the
  // comparisons below read them.
  struct Case {
    std::string ref;
    ImageRef want;
    std::string public_path;
  };
  // The ID is namespace/name-tag, or name-tag without a namespace, and a missing tag becomes
  // latest; the registry appears neither in the ID nor in the URL, so reg.io/team/app:1.0 gives
  // team/app-1.0 and /v2/public/team/app-1.0/latest.json.
  const std::vector<Case> cases = {
      {"nginx:alpine",
       {"", "", "nginx", "alpine", "nginx-alpine"},
       "/v2/public/nginx-alpine/latest.json"},
      {"redis", {"", "", "redis", "latest", "redis-latest"}, "/v2/public/redis-latest/latest.json"},
      {"myorg/myapp:v1.2.3",
       {"", "myorg", "myapp", "v1.2.3", "myorg/myapp-v1.2.3"},
       "/v2/public/myorg/myapp-v1.2.3/latest.json"},
      {"registry.local/nginx",
       {"registry.local", "", "nginx", "latest", "nginx-latest"},
       "/v2/public/nginx-latest/latest.json"},
      // The colon of a registry port is not a tag separator.
      {"localhost:5000/nginx",
       {"localhost:5000", "", "nginx", "latest", "nginx-latest"},
       "/v2/public/nginx-latest/latest.json"},
      {"reg.io/team/app:1.0",
       {"reg.io", "team", "app", "1.0", "team/app-1.0"},
       "/v2/public/team/app-1.0/latest.json"},
      // An empty tag is accepted as it stands.
      {"nginx:", {"", "", "nginx", "", "nginx-"}, "/v2/public/nginx-/latest.json"},
      {"a_b.c-d:x_y.z-1",
       {"", "", "a_b.c-d", "x_y.z-1", "a_b.c-d-x_y.z-1"},
       "/v2/public/a_b.c-d-x_y.z-1/latest.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto got = parseImageRef(c.ref);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Registry, c.want.Registry);
    EXPECT_EQ(got->Namespace, c.want.Namespace);
    EXPECT_EQ(got->Name, c.want.Name);
    EXPECT_EQ(got->Tag, c.want.Tag);
    EXPECT_EQ(got->ManifestID, c.want.ManifestID);
    // The public URL is the base, then /v2/public/, the manifest ID and /latest.json; false
    // selects the public form.
    EXPECT_EQ(buildManifestURL(*got, "http://m", false), "http://m" + c.public_path);
  }
}

TEST(ImageRef, PrivateURLCarriesTheNamespace) {
  auto ref = parseImageRef("myorg/myapp:v1.2.3");
  ASSERT_TRUE(ref);
  // With true the path switches to /v2/private/ and still holds the namespace from the ID.
  EXPECT_EQ(buildManifestURL(*ref, "https://m.example", true),
            "https://m.example/v2/private/myorg/myapp-v1.2.3/latest.json");
}

TEST(ImageRef, RefusedShapes) {
  struct Case {
    std::string ref;
    std::string message;
  };
  // Four segments, a .. segment or a namespace starting with '-' fail as a whole reference, and
  // for a/b/c/d:v1 the message shows the reference without its tag; an empty name, as in "" or
  // "ns/", is reported as an invalid name with nothing after the colon.
  const std::vector<Case> cases = {
      {"a/b/c/d", "invalid image reference: a/b/c/d"},
      {"a/b/c/d:v1", "invalid image reference: a/b/c/d"},
      {"reg/../app", "invalid image reference: reg/../app"},
      {"-ns/app", "invalid image reference: -ns/app"},
      {"-nginx", "invalid image name: -nginx"},
      {"nginx-", "invalid image name: nginx-"},
      {"", "invalid image name: "},
      {"ns/", "invalid image name: "},
      {"ngi nx", "invalid image name: ngi nx"},
      {"nginx:-x", "invalid tag: -x"},
      {"nginx:a$b", "invalid tag: a$b"},
      {"reg.io/../x", "invalid image reference: reg.io/../x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto got = parseImageRef(c.ref);
    // Refusal must be reported as an error, and the message is then compared exactly.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(ImageRef, SanitizeReplacesSlashesAndColons) {
  EXPECT_EQ(sanitizeComponent("a/b:c"), "a-b-c");
  // Both separators are replaced in the ID too: name x/y with tag 1:2 comes out as x-y-1-2.
  EXPECT_EQ(computeManifestID(ImageRef{.Name = "x/y", .Tag = "1:2"}), "x-y-1-2");
}

}  // namespace
}  // namespace tessaline::cli
