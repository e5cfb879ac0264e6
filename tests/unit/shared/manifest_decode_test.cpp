/*
 * Checks how manifest JSON decodes into TessalineManifest through decode_ok, which yields the
 * record, and decode_error, which yields the error text or "" on success. The file-entry cases pin
 * down both "files" forms, where duplicates and repeated members are replaced whole, and which
 * error prefix names the failing stage. The other cases pin down strictness per field: lenient
 * "created", strict other times and types, exact integers, null as absent, and unknown members
 * ignored. Malformed input, deep nesting, bad UTF-8 and surrogate escapes are covered too. The
 * last group covers failure leaving the record untouched, metadata kept as compact text, and the
 * controlled-data rule of compliance labels.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "manifest_test_util.hpp"
#include "shared/manifest.hpp"

namespace tessaline::shared {
namespace {

using testing::decode_error;
using testing::decode_ok;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The prefix tells which stage failed: the array form of "files", its map form, or the decode of
// the whole document. The tests match it with StartsWith.
constexpr const char* k_array_error = "manifest files (array form) decode: ";
constexpr const char* k_map_error = "manifest files (map form) decode: ";
constexpr const char* k_wire_error = "manifest wire decode: ";

// The array form takes the mode as octal text and the map form as a JSON number. "0755" and 493
// are the same value, so both forms yield equal tables; "ownership" is accepted without affecting
// the entry.
TEST(ManifestDecodeFiles, ArrayAndMapFormsGiveTheSameEntry) {
  TessalineManifest from_array =
      decode_ok(R"({"files":[{"path":"/bin/sh","type":"file","mode":"0755","ownership":"0:0"}]})");
  TessalineManifest from_map = decode_ok(R"({"files":{"/bin/sh":{"type":"file","mode":493}}})");
  ASSERT_EQ(from_array.Files.size(), 1u);
  const FileEntry& entry = from_array.Files.at("/bin/sh");
  EXPECT_EQ(entry.Type, "file");
  EXPECT_EQ(entry.Mode, 493u);
  EXPECT_EQ(from_array.Files, from_map.Files);
}

// "620" without a leading zero is still read as octal 0620, and a path without a leading slash is
// kept as written.
TEST(ManifestDecodeFiles, ArrayFormCopiesEveryMember) {
  TessalineManifest m = decode_ok(R"({"files":[{"path":"dev/tty","type":"device","hash":"h",
      "size":7,"mode":"620","visibility":"v","org_id":"o","region":"r","cdn_url":"c",
      "encrypted":true,"encryption_scheme":"s","key_version":4,"device_type":"char",
      "major":5,"minor":0}]})");
  FileEntry want;
  want.Type = "device";
  want.Hash = "h";
  want.Size = 7;
  want.Mode = 0620;
  want.Visibility = "v";
  want.OrgID = "o";
  want.Region = "r";
  want.CDNURL = "c";
  want.Encrypted = true;
  want.EncryptionScheme = "s";
  want.KeyVersion = 4;
  want.DeviceType = "char";
  want.DeviceMajor = 5;
  ASSERT_EQ(m.Files.count("dev/tty"), 1u);
  EXPECT_EQ(m.Files.at("dev/tty"), want);
}

// The element with an empty path and the null element are both dropped, leaving two entries.
TEST(ManifestDecodeFiles, ArrayFormSkipsEmptyPathsAndKeepsTheLaterDuplicate) {
  TessalineManifest m = decode_ok(R"({"files":[
      {"path":"","type":"file","hash":"skipped"},
      null,
      {"path":"/b","type":"file","hash":"first"},
      {"path":"/a","type":"directory"},
      {"path":"/b","type":"symlink","target":"/a"}]})");
  ASSERT_EQ(m.Files.size(), 2u);
  EXPECT_EQ(m.Files.at("/a").Type, "directory");
  EXPECT_EQ(m.Files.at("/b").Type, "symlink");
  EXPECT_EQ(m.Files.at("/b").Hash, "");  // nothing of the earlier element survives
  EXPECT_EQ(m.Files.at("/b").Target, "/a");
}

// The later "/b" carries no hash or mode, so the empty hash and zero mode show that nothing of the
// first copy was merged in.
TEST(ManifestDecodeFiles, MapFormKeepsTheLaterDuplicateWhole) {
  TessalineManifest m = decode_ok(
      R"({"files":{"/b":{"type":"file","hash":"h","mode":420},"/b":{"type":"symlink"}}})");
  ASSERT_EQ(m.Files.size(), 1u);
  EXPECT_EQ(m.Files.at("/b").Type, "symlink");
  EXPECT_EQ(m.Files.at("/b").Hash, "");
  EXPECT_EQ(m.Files.at("/b").Mode, 0u);
}

// "link_target" fills Target only when "target" is absent or empty; a non-empty "target" always
// wins.
TEST(ManifestDecodeFiles, LinkTargetIsUsedOnlyWhenTargetIsEmpty) {
  struct Case {
    const char* members;
    const char* want;
  } cases[] = {
      {R"("link_target":"/usr/bin/b")", "/usr/bin/b"},
      {R"("target":"","link_target":"/usr/bin/b")", "/usr/bin/b"},
      {R"("target":"/usr/bin/a","link_target":"/usr/bin/b")", "/usr/bin/a"},
      {R"("target":"/usr/bin/a")", "/usr/bin/a"},
      {R"("type":"file")", ""},
  };
  for (const Case& c : cases) {
    TessalineManifest m = decode_ok(std::string(R"({"files":[{"path":"/x",)") + c.members + "}]}");
    ASSERT_EQ(m.Files.count("/x"), 1u) << c.members;
    EXPECT_EQ(m.Files.at("/x").Target, c.want) << c.members;
  }
}

// Leading spaces are skipped and reading stops at the first non-octal character, so "0755abc"
// gives 0755. Text that starts with one, such as "8" or "rwxr-xr-x", gives 0. "4777" keeps its
// special bits as 04777.
TEST(ManifestDecodeFiles, ModeTextsInTheArrayForm) {
  struct Case {
    const char* mode;
    uint32_t want;
  } cases[] = {
      {"0755", 0755}, {"755", 0755},     {"  0644", 0644}, {"rwxr-xr-x", 0},
      {"", 0},        {"0755abc", 0755}, {"8", 0},         {"4777", 04777},
  };
  for (const Case& c : cases) {
    TessalineManifest m =
        decode_ok(std::string(R"({"files":[{"path":"/x","mode":")") + c.mode + "\"}]}");
    EXPECT_EQ(m.Files.at("/x").Mode, c.want) << c.mode;
  }
}

// A numeric mode is accepted only by the map form; in the array form it fails, and the message
// names the element and member.
TEST(ManifestDecodeFiles, NumericModeInTheArrayFormFails) {
  std::string err = decode_error(R"({"files":[{"path":"/bin/sh","mode":493}]})");
  EXPECT_THAT(err, StartsWith(k_array_error));
  EXPECT_THAT(err, HasSubstr("files[0].mode"));
}

// Type errors inside "files" carry their own form's prefix, not the wire prefix. In the map form,
// -1 and 4294967296 fall outside a 32-bit mode and 1.5 is not a whole size.
TEST(ManifestDecodeFiles, WrongTypesInsideFilesUseTheirFormsMessage) {
  struct Case {
    const char* files;
    const char* prefix;
  } cases[] = {
      {R"(["/bin/sh"])", k_array_error},
      {R"([{"path":5}])", k_array_error},
      {R"([{"path":"/a","size":"12"}])", k_array_error},
      {R"([{"path":"/a","ownership":{"uid":0}}])", k_array_error},
      {R"({"/a":{"mode":"0755"}})", k_map_error},
      {R"({"/a":{"mode":-1}})", k_map_error},
      {R"({"/a":{"mode":4294967296}})", k_map_error},
      {R"({"/a":{"size":1.5}})", k_map_error},
      {R"({"/a":"file"})", k_map_error},
      {R"({"/a":{"encrypted":"yes"}})", k_map_error},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(decode_error(std::string(R"({"id":"x","files":)") + c.files + "}"),
                StartsWith(c.prefix))
        << c.files;
  }
}

// A "files" value that is neither an array nor an object is not an error; it yields an empty
// table, and later members are still read.
TEST(ManifestDecodeFiles, OtherShapesGiveAnEmptyMap) {
  for (const char* files : {"null", "\"files\"", "42", "true"}) {
    TessalineManifest m = decode_ok(std::string(R"({"id":"x","files":)") + files + "}");
    EXPECT_TRUE(m.Files.empty()) << files;
    EXPECT_EQ(m.ID, "x");
  }
  EXPECT_TRUE(decode_ok(R"({"id":"x"})").Files.empty());
}

// Only the last "files" decides the form and the errors. Here the earlier array's numeric mode,
// which would fail on its own, is ignored.
TEST(ManifestDecodeFiles, OnlyTheLastFilesMemberCounts) {
  TessalineManifest m = decode_ok(R"({"files":[{"path":"/a","mode":1}],"files":{"/b":{}}})");
  ASSERT_EQ(m.Files.size(), 1u);
  EXPECT_EQ(m.Files.count("/b"), 1u);
  EXPECT_THAT(decode_error(R"({"files":{"/b":{}},"files":[{"path":"/a","mode":1}]})"),
              StartsWith(k_array_error));
}

// A numeric mode in the array form is a files error, yet a bad "version" after it or a truncated
// document reports the wire prefix instead.
TEST(ManifestDecodeFiles, AnErrorElsewhereWinsOverAFilesError) {
  // The whole document is read before "files" counts: a later wrong member or a syntax error
  // is reported as a wire error.
  EXPECT_THAT(decode_error(R"({"files":[{"path":"/a","mode":1}],"version":2})"),
              StartsWith(k_wire_error));
  EXPECT_THAT(decode_error(R"({"files":[{"path":"/a","mode":1}],"version":)"),
              StartsWith(k_wire_error));
  // Whatever follows a bad element is still read, so the rest of the manifest is checked.
  EXPECT_THAT(
      decode_error(R"({"files":[{"path":"/a","mode":1,"x":[[{}]]},{"path":"/b"}],"id":"i"})"),
      StartsWith(k_array_error));
}

// Any "created" that is not an RFC 3339 date-time, or not a string, leaves the zero instant and
// does not fail the decode. An offset is normalised to UTC: 14:00:00.25+02:00 becomes
// 12:00:00.25Z.
TEST(ManifestDecodeCreated, IsReadLeniently) {
  struct Case {
    const char* created;
    std::string want;  // RFC 3339, "" for the zero instant
  } cases[] = {
      {R"("2024-05-01T12:00:00Z")", "2024-05-01T12:00:00Z"},
      {R"("2024-05-01T14:00:00.25+02:00")", "2024-05-01T12:00:00.25Z"},
      {R"("yesterday")", ""},
      {R"("2024-05-01")", ""},
      {"1714564800", ""},
      {"null", ""},
      {R"({"seconds":1})", ""},
      {R"([1,2])", ""},
      {"false", ""},
  };
  for (const Case& c : cases) {
    // "id" is written after "created" so each case also shows that decoding continues past it.
    TessalineManifest m = decode_ok(std::string(R"({"created":)") + c.created + R"(,"id":"x"})");
    if (c.want.empty()) {
      EXPECT_TRUE(m.Created.is_zero()) << c.created;
    } else {
      EXPECT_EQ(util::FormatRFC3339Nano(m.Created), c.want) << c.created;
    }
    EXPECT_EQ(m.ID, "x") << c.created;  // reading goes on after "created"
  }
  EXPECT_TRUE(decode_ok(R"({"id":"x"})").Created.is_zero());
}

// "blobs" is skipped whatever its shape, and the members after it are still decoded.
TEST(ManifestDecode, BlobsOfAnyShapeAreDropped) {
  for (const char* blobs :
       {R"({"sha256:aa":{"size":1}})", R"([1,"two",{"3":[4]}])", "null", "\"x\"", "12.5"}) {
    TessalineManifest m = decode_ok(std::string(R"({"blobs":)") + blobs + R"(,"id":"x"})");
    EXPECT_EQ(m.ID, "x") << blobs;
  }
}

// Unlike "created", these times must be RFC 3339 strings. A number, a boolean or month 13 fails
// with the field's path in the message.
TEST(ManifestDecode, TimesOtherThanCreatedMustBeRFC3339) {
  struct Case {
    const char* json;
    const char* field;
  } cases[] = {
      {R"({"signatures":[{"timestamp":"not a time"}]})", "signatures[0].timestamp"},
      {R"({"signatures":[{"timestamp":1714564800}]})", "signatures[0].timestamp"},
      {R"({"signatures":[{"timestamp":"2024-05-01T12:00:00Z","tsa_timestamp":{"time":"x"}}]})",
       "signatures[0].tsa_timestamp.time"},
      {R"({"provenance":{"source":{"pulled_at":"2024-13-01T00:00:00Z"}}})",
       "provenance.source.pulled_at"},
      {R"({"provenance":{"conversion":{"converted_at":true}}})",
       "provenance.conversion.converted_at"},
  };
  for (const Case& c : cases) {
    std::string err = decode_error(c.json);
    EXPECT_THAT(err, StartsWith(k_wire_error)) << c.json;
    EXPECT_THAT(err, HasSubstr(c.field)) << c.json;
  }
  // The half-second fraction survives the round trip through decode and format.
  TessalineManifest m = decode_ok(R"({"signatures":[{"timestamp":"2024-05-01T12:01:00.5Z"}]})");
  EXPECT_EQ(util::FormatRFC3339Nano(m.Signatures.at(0).Timestamp), "2024-05-01T12:01:00.5Z");
}

// Each mistyped field fails the whole decode with its path, including array indices and quoted map
// keys. Integer fields refuse 1.0 and 1e3 although both are whole, and 9223372036854775808 is
// INT64_MAX + 1. A boolean must be a JSON boolean, so "true" and 1 fail; a null "enabled" passes
// while vendor 7 does not.
TEST(ManifestDecode, WrongTypesFailTheWholeDecode) {
  struct Case {
    const char* json;
    const char* field;
  } cases[] = {
      {R"({"id":5})", "id"},
      {R"({"$schema":["x"]})", "$schema"},
      {R"({"runtime":{"cmd":"nginx"}})", "runtime.cmd"},
      {R"({"runtime":{"cmd":["nginx",5]}})", "runtime.cmd[1]"},
      {R"({"runtime":{"env":{"A":1}}})", "runtime.env[\"A\"]"},
      {R"({"runtime":"x"})", "runtime"},
      {R"({"metadata":{"labels":["a"]}})", "metadata.labels"},
      {R"({"metadata":{"compliance_labels":{"cmmc_level":"2"}}})",
       "metadata.compliance_labels.cmmc_level"},
      {R"({"statistics":{"total_files":1.0}})", "statistics.total_files"},
      {R"({"statistics":{"total_size":1e3}})", "statistics.total_size"},
      {R"({"statistics":{"unique_blobs":9223372036854775808}})", "statistics.unique_blobs"},
      {R"({"security":{"fips_mode":"true"}})", "security.fips_mode"},
      {R"({"security":{"fips_mode":1}})", "security.fips_mode"},
      {R"({"deployment_specs":{"tessaline":"yes"}})", "deployment_specs.tessaline"},
      {R"({"deployment_specs":{"tessaline":{"network_hints":{"ports":[{"container":"80"}]}}}})",
       "deployment_specs.tessaline.network_hints.ports[0].container"},
      {R"({"storage":{"statistics":{"file_reduction_percent":"70"}}})",
       "storage.statistics.file_reduction_percent"},
      {R"({"desktop":{"gpu":{"enabled":null,"vendor":7}}})", "desktop.gpu.vendor"},
      {R"({"signatures":{"keyid":"k"}})", "signatures"},
      {R"({"signatures":[{"rekor_bundle":{"inclusion":{"hashes":"aa"}}}]})",
       "signatures[0].rekor_bundle.inclusion.hashes"},
      {R"({"provenance":{"sbom":{"metadata":[1]}}})", "provenance.sbom.metadata"},
  };
  for (const Case& c : cases) {
    std::string err = decode_error(c.json);
    EXPECT_THAT(err, StartsWith(k_wire_error)) << c.json;
    EXPECT_THAT(err, HasSubstr(c.field)) << c.json;
  }
  // Beyond the range of a double: refused by the JSON reader itself.
  EXPECT_THAT(decode_error(R"({"storage":{"statistics":{"file_reduction_percent":1e400}}})"),
              StartsWith(k_wire_error));
}

// The integer extremes decode exactly, -0 becomes 0, 1e2 becomes 100.0 in a double field, and a
// map-form mode of 4294967295 fills all 32 bits.
TEST(ManifestDecode, NumbersReadExactly) {
  TessalineManifest m = decode_ok(R"({"statistics":{"total_size":9223372036854775807,
      "total_files":-0,"unique_blobs":-9223372036854775808},
      "storage":{"statistics":{"file_reduction_percent":1e2,"sfp_blob_size":0}},
      "files":{"/a":{"mode":4294967295}}})");
  EXPECT_EQ(m.Statistics.TotalSize, INT64_MAX);
  EXPECT_EQ(m.Statistics.TotalFiles, 0);
  EXPECT_EQ(m.Statistics.UniqueBlobs, INT64_MIN);
  EXPECT_EQ(m.Storage->Statistics->FileReductionPercent, 100.0);
  EXPECT_EQ(m.Files.at("/a").Mode, UINT32_MAX);
}

// A null member leaves its field as if absent: an empty string, an empty list or an empty
// optional. A null inside a string array becomes "" and keeps its place.
TEST(ManifestDecode, NullMeansAbsent) {
  TessalineManifest m = decode_ok(R"({"id":null,"runtime":null,"metadata":{"labels":null},
      "desktop":null,"storage":null,"signatures":null,
      "deployment_specs":{"tessaline":null,"kubernetes":{"service_ports":null,"resources":null}},
      "security":{"capabilities_required":[null,"CAP_KILL"]}})");
  EXPECT_EQ(m.ID, "");
  EXPECT_FALSE(m.Desktop.has_value());
  EXPECT_FALSE(m.Storage.has_value());
  EXPECT_TRUE(m.Signatures.empty());
  EXPECT_FALSE(m.DeploymentSpecs.Tessaline.has_value());
  ASSERT_TRUE(m.DeploymentSpecs.Kubernetes.has_value());
  EXPECT_EQ(m.Security.CapabilitiesRequired, (std::vector<std::string>{"", "CAP_KILL"}));
  // An empty object is a present record.
  EXPECT_TRUE(decode_ok(R"({"storage":{}})").Storage.has_value());
}

// Unknown members are skipped at every level, including nested arrays and objects inside them, and
// the known members around them are still decoded.
TEST(ManifestDecode, UnknownMembersAreIgnoredEverywhere) {
  TessalineManifest m = decode_ok(R"({"future":{"a":[1,{"b":[[]]}]},"id":"x",
      "runtime":{"shell":["sh"],"cmd":["a"]},
      "files":{"/a":{"xattrs":{"user.x":"y"},"type":"file"}},
      "deployment_specs":{"nomad":{"x":1},"tessaline":{"extra":null,"restart_sec":3}}})");
  EXPECT_EQ(m.ID, "x");
  EXPECT_EQ(m.Runtime.Cmd, std::vector<std::string>{"a"});
  EXPECT_EQ(m.Files.at("/a").Type, "file");
  EXPECT_EQ(m.DeploymentSpecs.Tessaline->RestartSec, 3);
}

// Each case is rejected with the wire prefix. The cases cover broken syntax, a second document,
// text after an embedded NUL, a raw tab in a string, a top level that is not an object, a byte
// order mark, and an escape JSON lacks.
TEST(ManifestDecode, MalformedInputIsAWireError) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      R"({"id":"x",})",
      R"({"id":"x"} {"id":"y"})",
      std::string(R"({"id":"x"})") + '\0' + "trailing",
      std::string(R"({"id":"x)") + '\0' + R"("})",
      R"({"id":"tab	inside"})",
      R"([{"id":"x"}])",
      R"("manifest")",
      "\xEF\xBB\xBF{}",
      R"({"id":"\x41"})",
  };
  for (const std::string& c : cases) {
    EXPECT_THAT(decode_error(c), StartsWith(k_wire_error)) << c;
  }
  // A top-level null is an empty manifest, like any other null.
  EXPECT_EQ(decode_error("null"), "");
}

// 200000 levels inside an unknown member are skipped without error. 100000 levels inside metadata
// are kept as 200000 characters of text, one per bracket. The same depth left unclosed is a wire
// error.
TEST(ManifestDecode, DeepNestingIsNotACrash) {
  std::string deep = R"({"future":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_EQ(decode_error(deep), "");
  std::string deep_meta = R"({"provenance":{"sbom":{"metadata":{"m":)" + std::string(100000, '[') +
                          std::string(100000, ']') + "}}}}";
  TessalineManifest m = decode_ok(deep_meta);
  EXPECT_EQ(m.Provenance.SBOM->Metadata.at("m").text.size(), 200000u);
  EXPECT_THAT(decode_error(std::string(100000, '[')), StartsWith(k_wire_error));
}

// Each invalid byte becomes one U+FFFD (EF BF BD). In "\xC3\x28" only the lead byte is invalid,
// because 0x28 is no continuation byte, so the "(" survives.
TEST(ManifestDecode, InvalidUTF8ReadsAsReplacementCharacters) {
  TessalineManifest m = decode_ok(
      "{\"id\":\"a\xff"
      "b\",\"files\":{\"/bin/\xc3\x28\":{}},"
      "\"runtime\":{\"env\":{\"K\xed\xa0\x80\":\"v\"}}}");
  EXPECT_EQ(m.ID,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(m.Files.count("/bin/\xEF\xBF\xBD("), 1u);
  // An encoded surrogate is three invalid bytes.
  EXPECT_EQ(m.Runtime.Env.count("K\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"), 1u);
}

// Escaped surrogates pair into one four-byte character only when a high one is directly followed
// by a low one; each one left unpaired becomes U+FFFD.
TEST(ManifestDecode, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
  struct Case {
    const char* escaped;
    const char* want;
  } cases[] = {
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},  // a pair
      {R"(\ud83d)", "\xEF\xBF\xBD"},            // high alone
      {R"(\ude00x)", "\xEF\xBF\xBDx"},          // low alone
      {R"(\ud83d\u0041)",
       "\xEF\xBF\xBD"
       "A"},  // high before a non-surrogate
      {R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\\ud83d)", "\\ud83d"},  // an escaped backslash, not an escape
      {R"(\u00e9\u0000)",
       "\xC3\xA9"
       "\0"},
  };
  for (const Case& c : cases) {
    TessalineManifest m = decode_ok(std::string(R"({"id":")") + c.escaped + "\"}");
    std::string want = c.want;
    // The C-string literal for this case ends at its NUL, so the expected bytes are rebuilt with
    // an explicit length of 3.
    if (std::string_view(c.escaped) == R"(\u00e9\u0000)") want = std::string("\xC3\xA9\0", 3);
    EXPECT_EQ(m.ID, want) << c.escaped;
  }
}

// A failed decode, whether from the whole document or from "files", must leave every field as it
// was, RawJSON included.
TEST(ManifestDecode, FailureLeavesTheRecordUnchanged) {
  TessalineManifest m = decode_ok(R"({"id":"kept","files":{"/a":{}}})");
  m.RawJSON = "raw";
  EXPECT_FALSE(m.UnmarshalJSON(R"({"id":"replaced","version":1})"));
  EXPECT_FALSE(m.UnmarshalJSON(R"({"id":"replaced","files":[{"path":"/b","mode":1}]})"));
  EXPECT_EQ(m.ID, "kept");
  EXPECT_EQ(m.Files.count("/a"), 1u);
  EXPECT_EQ(m.RawJSON, "raw");
  // Success replaces everything but RawJSON.
  ASSERT_TRUE(m.UnmarshalJSON(R"({"version":"2"})"));
  EXPECT_EQ(m.ID, "");
  EXPECT_TRUE(m.Files.empty());
  EXPECT_EQ(m.RawJSON, "raw");
}

// Of two members with one name only the later counts, whole, as in the signed payload: nothing
// of the earlier copy may survive, at any depth and for every kind of member.
TEST(ManifestDecode, ARepeatedMemberReplacesTheEarlierOneWhole) {
  // Each case puts `earlier` and `later` in one object. Decoding both must equal decoding `later`
  // alone, so any member of the earlier copy that survived would break the equality.
  struct Case {
    const char* earlier;  // members written first inside the same object as `later`
    const char* later;
  } cases[] = {
      {R"("id":"a")", R"("id":null)"},
      {R"("runtime":{"user":"0","cmd":["x"]})", R"("runtime":{"workdir":"/w"})"},
      {R"("runtime":{"env":{"LD_PRELOAD":"e"}})", R"("runtime":{"env":{"PATH":"/bin"}})"},
      {R"("runtime":{"env":{"A":"1"},"env":{"B":"2"}})", R"("runtime":{"env":{"B":"2"}})"},
      {R"("runtime":{"user":"0"})", R"("runtime":null)"},
      {R"("security":{"capabilities_required":["CAP_SYS_ADMIN"],"fips_mode":true})",
       R"("security":{"capabilities_dropped":["CAP_NET_RAW"]})"},
      {R"("security":{"capabilities_required":["CAP_SYS_ADMIN"]})",
       R"("security":{"capabilities_required":null})"},
      {R"("deployment_specs":{"tessaline":{"nspawn_options":{"capability":["CAP_SYS_ADMIN"]},
          "health_check":{"type":"cmd","command":"x","retries":3}}})",
       R"("deployment_specs":{"tessaline":{"restart_policy":"always"}})"},
      {R"("deployment_specs":{"tessaline":{"health_check":{"command":"x"}}})",
       R"("deployment_specs":{"tessaline":{"health_check":{"type":"http"}}})"},
      {R"("deployment_specs":{"tessaline":{"restart_sec":5}})",
       R"("deployment_specs":{"kubernetes":{}})"},
      {R"("metadata":{"compliance_labels":{"cmmc_level":2,"custom_labels":{"a":"b"}}})",
       R"("metadata":{"compliance_labels":{"pii_handling":true}})"},
      {R"("storage":{"format":"f","sfp":{"hash":"h","contained_files":["a"]}})",
       R"("storage":{"sfp":{"size":1}})"},
      {R"("storage":{"format":"f"})", R"("storage":null)"},
      {R"("desktop":{"gpu":{"enabled":true,"vendor":"v"}})", R"("desktop":{"gpu":{}})"},
      {R"("provenance":{"sbom":{"ref":"r","metadata":{"a":1}}})",
       R"("provenance":{"sbom":{"digest":"d"}})"},
      {R"("signatures":[{"keyid":"k","rekor_bundle":{"body":"b"}}])",
       R"("signatures":[{"sig":"s"}])"},
      {R"("files":{"/a":{"type":"file","hash":"h"}})", R"("files":{"/b":{"type":"file"}})"},
      {R"("files":{"/a":{"type":"file","hash":"h","mode":493}})",
       R"("files":{"/a":{"type":"symlink","target":"/b"}})"},
      {R"("files":[{"path":"/a","hash":"h"}])", R"("files":[{"path":"/a","type":"symlink"}])"},
      {R"("created":"2024-05-01T12:00:00Z")", R"("created":"yesterday")"},
  };
  for (const Case& c : cases) {
    const std::string both = std::string("{") + c.earlier + "," + c.later + "}";
    const std::string only_later = std::string("{") + c.later + "}";
    EXPECT_TRUE(decode_ok(both) == decode_ok(only_later)) << both;
  }
}

TEST(ManifestDecode, ArbitraryMetadataValuesAreKeptAsCompactText) {
  TessalineManifest m = decode_ok(R"({"provenance":{"sbom":{"ref":"r","metadata":{
      "obj": {"b" : [1, 2.50, -3e2], "a":{}, "s":"<\u00e9>"},
      "null": null, "t": true, "arr": [ ], "n": 0.1}}}})");
  const auto& meta = m.Provenance.SBOM->Metadata;
  EXPECT_EQ(meta.at("obj").text, R"({"b":[1,2.50,-3e2],"a":{},"s":"\u003cé\u003e"})");
  EXPECT_EQ(meta.at("null").text, "null");
  EXPECT_EQ(meta.at("t").text, "true");
  EXPECT_EQ(meta.at("arr").text, "[]");
  EXPECT_EQ(meta.at("n").text, "0.1");
}

// Only some labels mark controlled data: a CUI category, a classification, a FedRAMP impact, a
// positive CMMC level, a PCI DSS level or HIPAA compliance. PII handling, export control and
// caveats do not, and a CMMC level of -1 counts as none.
TEST(ComplianceLabels, ControlledData) {
  struct Case {
    const char* labels;
    bool want;
  } cases[] = {
      {"{}", false},
      {R"({"pii_handling":true,"export_control":"EAR99","handling_caveats":["X"]})", false},
      {R"({"cui_category":"CTI"})", true},
      {R"({"data_classification":"secret"})", true},
      {R"({"fedramp_impact":"low"})", true},
      {R"({"cmmc_level":1})", true},
      {R"({"cmmc_level":-1})", false},
      {R"({"pci_dss_level":4})", true},
      {R"({"hipaa_compliant":true})", true},
  };
  for (const Case& c : cases) {
    TessalineManifest m =
        decode_ok(std::string(R"({"metadata":{"compliance_labels":)") + c.labels + "}}");
    // The labels record is dereferenced without a check; every case supplies an object, even "{}",
    // so it is present.
    EXPECT_EQ(m.Metadata.ComplianceLabels->carries_controlled_data(), c.want) << c.labels;
  }
}

}  // namespace
}  // namespace tessaline::shared
