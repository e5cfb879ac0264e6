// Decoding large manifests, as whole processes timed by run.sh.
//
//   manifest_decode_bench generate <out.json> [files] [--shape ours|indented|array]
//       writes a manifest with `files` entries (default 100,000): realistic paths, digests, sizes
//       and modes, with directories, symbolic links and hard links among them, in the shape of one
//       producer: ours (the map form, keys sorted, statistics), indented (another tool's: two-space
//       indentation, entries in insertion order with members type, hash, size, mode, cdn_url, no
//       statistics) or array (the list form with octal mode texts, unsorted)
//   manifest_decode_bench generate-worst <out.json> [bytes]
//       writes the shape that costs the most memory per byte: as many tiny entries ("/k":{}) as
//       fit in `bytes` (default the 50 MiB cap), in scrambled order
//   manifest_decode_bench decode <manifest.json>
//       reads, decodes and validates it as the node does (Load), and prints the file count
//   manifest_decode_bench decode-signed <manifest.json>
//       the same as verification reads it: decoded with its signed payload worked out in the
//       same reading (what `tessaline verify`, `pull` and `create` hold before the signature check)
//   manifest_decode_bench rapidjson-sax <manifest.json>
//   manifest_decode_bench rapidjson-dom <manifest.json>
//       reads the file and only parses it (no records), for comparison: with the program's JSON
//       reader (RapidJSON's event reader with the program's loops) into a handler that keeps
//       nothing, or into RapidJSON's document tree
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "manifest/read.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "verify/manifest_payload.hpp"

namespace {

using tessaline::util::ReadFile;

// A small deterministic generator, so every run measures the same manifest.
struct Rng {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

const char* const k_roots[] = {
    "/usr/lib/python3.11/site-packages",
    "/usr/share/doc",
    "/usr/lib/x86_64-linux-gnu",
    "/usr/share/locale",
    "/usr/include",
    "/opt/app/node_modules",
    "/usr/share/zoneinfo",
    "/usr/lib/jvm/java-17-openjdk-amd64/lib",
    "/etc",
    "/usr/bin",
};
const char* const k_words[] = {
    "core",     "util",   "tests",  "numpy",   "linalg",      "io",       "base", "common",
    "internal", "http",   "client", "server",  "codec",       "crypto",   "lib",  "plugins",
    "src",      "dist",   "esm",    "locale",  "LC_MESSAGES", "fixtures", "data", "schema",
    "v2",       "compat", "typing", "markers", "parser",
};
const char* const k_extensions[] = {".py",  ".so.6", ".h",   ".js",   ".json", ".mo",
                                    ".txt", ".gz",   ".pyc", ".conf", ""};

std::string random_path(Rng& rng, size_t index) {
  std::string path = k_roots[rng.below(std::size(k_roots))];
  size_t depth = 1 + rng.below(4);
  for (size_t d = 0; d < depth; ++d) {
    path += '/';
    path += k_words[rng.below(std::size(k_words))];
  }
  path += '/';
  path += k_words[rng.below(std::size(k_words))];
  path += '_';
  path += std::to_string(index);
  path += k_extensions[rng.below(std::size(k_extensions))];
  return path;
}

enum class Shape { ours, indented, array };

int generate(const std::string& out_path, size_t count, Shape shape) {
  const bool array_form = shape == Shape::array;
  const bool indented = shape == Shape::indented;
  Rng rng{0x9E3779B97F4A7C15ULL};
  std::string out;
  out.reserve(count * 320 + 4096);
  out += R"({
  "$schema": "https://halvanic.example/schemas/manifest-v3.json",
  "id": "myorg/bench-app",
  "version": "1.0.0",
  "format_version": "3.0",
  "created": "2024-05-01T12:00:00.123456Z",
  "source_image": "registry.example/myorg/bench-app:1.0.0",
  "metadata": {"labels": {"app": "bench"}},
  "runtime": {
    "entrypoint": ["/usr/bin/python3"],
    "cmd": ["-m", "app"],
    "workdir": "/opt/app",
    "env": {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"},
    "user": "app"
  },
  "files": )";
  out += array_form ? "[\n" : "{\n";
  // Writers of the map form (Go's encoder, this program's own) emit the keys sorted; the list
  // form comes in the builder's walk order, here unsorted.
  std::vector<std::string> paths;
  paths.reserve(count);
  for (size_t i = 0; i < count; ++i) paths.push_back(random_path(rng, i));
  if (shape == Shape::ours) std::sort(paths.begin(), paths.end());
  std::vector<std::string> regular;
  int64_t total_size = 0;
  size_t symlinks = 0, directories = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string& path = paths[i];
    size_t kind = rng.below(100);
    std::string type = "file";
    std::string target;
    std::string digest;
    int64_t size = 0;
    std::string mode;
    if (kind < 8) {  // directory
      ++directories;
      type = "directory";
      mode = "493";
    } else if (kind < 13 && !regular.empty()) {  // symbolic link
      ++symlinks;
      type = "symlink";
      target = regular[rng.below(regular.size())];
      mode = "511";
    } else if (kind < 15 && !regular.empty()) {  // hard link within the image
      target = regular[rng.below(regular.size())];
      mode = "420";
    } else {
      digest = tessaline::util::Sha256Hex(path);
      size = static_cast<int64_t>(1 + rng.below(1u << (4 + rng.below(20))));
      total_size += size;
      mode = rng.below(10) == 0 ? "493" : "420";
      regular.push_back(path);
    }
    const std::string url =
        digest.empty() ? ""
                       : "https://cdn.halvanic.example/blobs/" + digest.substr(0, 2) + "/" + digest;
    std::vector<std::string> members;  // "key": value, in the producer's order
    members.push_back(R"("type": ")" + type + '"');
    if (!digest.empty()) members.push_back(R"("hash": "sha256:)" + digest + '"');
    if (size != 0) members.push_back(R"("size": )" + std::to_string(size));
    if (!target.empty()) members.push_back(R"("target": ")" + target + '"');
    if (array_form) {
      const std::string octal = mode == "493" ? "0755" : mode == "511" ? "0777" : "0644";
      out += "    {\"path\": \"" + path + "\"";
      for (const std::string& m : members) out += ", " + m;
      if (!url.empty()) out += R"(, "cdn_url": ")" + url + '"';
      out += ", \"mode\": \"" + octal + "\", \"ownership\": \"0:0\"}";
    } else {
      if (indented) {
        members.push_back(R"("mode": )" + mode);
        members.push_back(R"("cdn_url": ")" + url + '"');  // written for every entry
      } else {
        if (!url.empty()) members.push_back(R"("cdn_url": ")" + url + '"');
        members.push_back(R"("mode": )" + mode);
      }
      out += "    \"" + path + "\": {";
      for (size_t m = 0; m < members.size(); ++m) {
        out += (m ? ",\n      " : "\n      ") + members[m];
      }
      out += "\n    }";
    }
    out += i + 1 < count ? ",\n" : "\n";
  }
  out += array_form ? "  ],\n" : "  },\n";
  if (!indented)
    out += "  \"statistics\": {\"total_files\": " + std::to_string(count) +
           ", \"total_symlinks\": " + std::to_string(symlinks) +
           ", \"total_directories\": " + std::to_string(directories) +
           ", \"unique_blobs\": " + std::to_string(regular.size()) +
           ", \"total_size\": " + std::to_string(total_size) +
           ", \"estimated_vorivev_time_ms\": 1800, \"suggested_parallel_workers\": 8},\n";
  out += R"(  "security": {"capabilities_dropped": ["CAP_SYS_ADMIN"], "fips_mode": false},
  "deployment_specs": {"tessaline": {"nspawn_options": {"private_network": true, "read_only": true,
    "no_new_privileges": true}, "resource_hints": {"memory_max": "512M", "cpu_quota": "50%"}}}
}
)";
  if (auto written = tessaline::util::WriteFileAtomic(out_path, out, 0644); !written) {
    std::fprintf(stderr, "generate: %s\n", written.error().message().c_str());
    return 1;
  }
  std::printf("wrote %s: %zu files, %zu bytes\n", out_path.c_str(), count, out.size());
  return 0;
}

// As many tiny entries as fit in `bytes`: the most records per byte of input. Keys are short
// unique texts in a scrambled order (so the signed payload has to sort them).
int generate_worst(const std::string& out_path, size_t bytes) {
  std::string out = R"({"id":"worst","version":"1","format_version":"3.0","files":{)";
  static constexpr char k_digits[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::string tail = R"(},"runtime":{"cmd":["/bin/sh"]}})";
  size_t count = 0;
  // Multiplying by a number prime to 62^4 permutes 0 .. 62^4 - 1: unique keys of at most four
  // characters, out of order.
  constexpr uint64_t k_range = 62ULL * 62 * 62 * 62;
  for (uint64_t i = 0; i < k_range; ++i) {
    uint64_t k = (i * 2654435761ULL) % k_range;
    std::string key = "/";
    do {
      key += k_digits[k % 62];
      k /= 62;
    } while (k != 0);
    std::string entry = count ? ",\"" : "\"";
    entry.append(key).append("\":{}");
    if (out.size() + entry.size() + tail.size() > bytes) break;
    out += entry;
    ++count;
  }
  out += tail;
  if (auto written = tessaline::util::WriteFileAtomic(out_path, out, 0644); !written) {
    std::fprintf(stderr, "generate-worst: %s\n", written.error().message().c_str());
    return 1;
  }
  std::printf("wrote %s: %zu files, %zu bytes\n", out_path.c_str(), count, out.size());
  return 0;
}

int decode(const std::string& path) {
  auto m = tessaline::manifest::Load(path);
  if (!m) {
    std::fprintf(stderr, "decode: %s\n", m.error().message().c_str());
    return 1;
  }
  std::printf("%zu files\n", m->record.Files.size());
  return 0;
}

int decode_signed(const std::string& path) {
  auto m = tessaline::manifest::Load(path, {.signed_payload = true});
  if (!m) {
    std::fprintf(stderr, "decode-signed: %s\n", m.error().message().c_str());
    return 1;
  }
  auto payload = tessaline::verify::PayloadCanonicalBytes(*m->payload);
  std::printf(
      "%zu files, signed payload %s\n", m->record.Files.size(),
      payload ? std::to_string(payload->size()).c_str() : payload.error().message().c_str());
  return 0;
}

int rapidjson_sax(const std::string& path) {
  auto data = ReadFile(path);
  if (!data) return 1;
  struct Ignore final : tessaline::json::Handler {
    bool Null() override { return true; }
    bool Bool(bool) override { return true; }
    bool Number(std::string_view) override { return true; }
    bool String(std::string_view) override { return true; }
    bool Key(std::string_view) override { return true; }
    bool StartObject() override { return true; }
    bool EndObject(const tessaline::json::Indices*) override { return true; }
    bool StartArray() override { return true; }
    bool EndArray() override { return true; }
  } handler;
  if (tessaline::json::Read(*data, handler, tessaline::json::ReadExtent::whole_text)) return 1;
  std::printf("parsed %zu bytes\n", data->size());
  return 0;
}

int rapidjson_dom(const std::string& path) {
  auto data = ReadFile(path);
  if (!data) return 1;
  rapidjson::Document doc;
  doc.ParseInsitu(data->data());
  if (doc.HasParseError()) return 1;
  std::printf("parsed %zu members\n", static_cast<size_t>(doc.MemberCount()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "generate") {
    size_t count = args.size() >= 3 && args[2] != "--shape" ? std::stoul(args[2]) : 100000;
    Shape shape = Shape::ours;
    if (args.size() >= 4 && args[args.size() - 2] == "--shape") {
      const std::string& name = args.back();
      if (name == "indented") {
        shape = Shape::indented;
      } else if (name == "array") {
        shape = Shape::array;
      } else if (name != "ours") {
        std::fprintf(stderr, "generate: unknown shape %s\n", name.c_str());
        return 2;
      }
    }
    return generate(args[1], count, shape);
  }
  if (args.size() >= 2 && args[0] == "generate-worst") {
    return generate_worst(args[1], args.size() >= 3 ? std::stoul(args[2]) : size_t{50} << 20);
  }
  if (args.size() == 2 && args[0] == "decode") return decode(args[1]);
  if (args.size() == 2 && args[0] == "decode-signed") return decode_signed(args[1]);
  if (args.size() == 2 && args[0] == "rapidjson-sax") return rapidjson_sax(args[1]);
  if (args.size() == 2 && args[0] == "rapidjson-dom") return rapidjson_dom(args[1]);
  std::fprintf(
      stderr,
      "usage: manifest_decode_bench generate <out.json> [files] [--shape ours|indented|array]\n"
      "       manifest_decode_bench generate-worst <out.json> [bytes]\n"
      "       manifest_decode_bench decode|decode-signed|rapidjson-sax|rapidjson-dom "
      "<manifest.json>\n");
  return 2;
}
