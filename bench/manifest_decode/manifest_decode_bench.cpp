// Decoding large manifests, as whole processes timed by run.sh.
//
//   manifest_decode_bench generate <out.json> [files] [--array]
//       writes a manifest with `files` entries (default 100,000): realistic paths, digests, sizes
//       and modes, with directories, symbolic links and hard links among them; the map form with
//       sorted keys, the list form (--array) unsorted
//   manifest_decode_bench decode <manifest.json>
//       reads, decodes and validates it as the node does (Load), and prints the file count
//   manifest_decode_bench rapidjson-sax <manifest.json>
//   manifest_decode_bench rapidjson-dom <manifest.json>
//       reads the file and only parses it with RapidJSON (no records), for comparison
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/parse.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"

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

int generate(const std::string& out_path, size_t count, bool array_form) {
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
  if (!array_form) std::sort(paths.begin(), paths.end());
  std::vector<std::string> regular;
  int64_t total_size = 0;
  size_t symlinks = 0, directories = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string& path = paths[i];
    size_t kind = rng.below(100);
    std::string members;
    std::string mode;
    if (kind < 8) {  // directory
      ++directories;
      members = R"("type": "directory")";
      mode = "493";
    } else if (kind < 13 && !regular.empty()) {  // symbolic link
      ++symlinks;
      members = R"("type": "symlink", "target": ")" + regular[rng.below(regular.size())] + '"';
      mode = "511";
    } else if (kind < 15 && !regular.empty()) {  // hard link within the image
      members = R"("type": "file", "target": ")" + regular[rng.below(regular.size())] + '"';
      mode = "420";
    } else {
      std::string digest = tessaline::util::Sha256Hex(path);
      int64_t size = static_cast<int64_t>(1 + rng.below(1u << (4 + rng.below(20))));
      total_size += size;
      bool executable = rng.below(10) == 0;
      mode = executable ? "493" : "420";
      members = R"("type": "file",)"
                "\n      "
                R"("hash": "sha256:)" +
                digest +
                R"(",)"
                "\n      "
                R"("size": )" +
                std::to_string(size) +
                ",\n      "
                R"("cdn_url": "https://cdn.halvanic.example/blobs/)" +
                digest.substr(0, 2) + "/" + digest + '"';
      regular.push_back(path);
    }
    if (array_form) {
      std::string octal = mode == "493" ? "0755" : mode == "511" ? "0777" : "0644";
      out += "    {\"path\": \"" + path + "\", " + members + ", \"mode\": \"" + octal +
             "\", \"ownership\": \"0:0\"}";
    } else {
      out += "    \"" + path + "\": {\n      " + members + ",\n      \"mode\": " + mode + "\n    }";
    }
    out += i + 1 < count ? ",\n" : "\n";
  }
  out += array_form ? "  ],\n" : "  },\n";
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

int decode(const std::string& path) {
  auto m = tessaline::manifest::Load(path);
  if (!m) {
    std::fprintf(stderr, "decode: %s\n", m.error().message().c_str());
    return 1;
  }
  std::printf("%zu files\n", m->Files.size());
  return 0;
}

int rapidjson_sax(const std::string& path) {
  auto data = ReadFile(path);
  if (!data) return 1;
  rapidjson::Reader reader;
  rapidjson::BaseReaderHandler<> handler;
  rapidjson::MemoryStream stream(data->data(), data->size());
  if (!reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, handler)) return 1;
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
    size_t count = args.size() >= 3 && args[2] != "--array" ? std::stoul(args[2]) : 100000;
    bool array_form = args.back() == "--array";
    return generate(args[1], count, array_form);
  }
  if (args.size() == 2 && args[0] == "decode") return decode(args[1]);
  if (args.size() == 2 && args[0] == "rapidjson-sax") return rapidjson_sax(args[1]);
  if (args.size() == 2 && args[0] == "rapidjson-dom") return rapidjson_dom(args[1]);
  std::fprintf(stderr,
               "usage: manifest_decode_bench generate <out.json> [files] [--array]\n"
               "       manifest_decode_bench decode|rapidjson-sax|rapidjson-dom <manifest.json>\n");
  return 2;
}
