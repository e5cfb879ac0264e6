// The packer: turns a directory tree into a manifest and its blobs, laid out as the manifest
// server and the blob server serve them, so that one static HTTP server rooted at the output
// directory acts as both:
//
//   OUT/sha256/<hex>                              one blob per distinct content, mode 0644
//   OUT/v2/public/[NS/]NAME-TAG/latest.json       the manifest ("private" for private images)
//
// The manifest lists every entry of the tree (files with their digest, size and mode, hard links
// as a second name of a listed file, directories, symbolic links, devices), optionally signed
// with a local private key over the canonical payload the node verifies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/deployment_hints.hpp"
#include "util/error.hpp"

namespace tessaline::pack {

struct PackOptions {
  std::string source;         // --source: the tree to pack
  std::string name;           // --name
  std::string tag;            // --tag
  std::string out;            // --out: the server root to write into
  std::string ns;             // --namespace (optional)
  bool is_private = false;    // --private
  std::string key_path;       // --key: PEM private key; unsigned when empty
  std::string key_id;         // --key-id: the signature's key id; the key's fingerprint when empty
  std::string source_image;   // --source-image
  std::string created;        // --created: RFC 3339; now when empty
  std::string fips_provider;  // --fips-provider: marks the image FIPS with this provider path
  // --entrypoint and --cmd, one argument per occurrence; the command is /bin/sh when neither is
  // given (the node refuses a manifest without either).
  std::vector<std::string> entrypoint;
  std::vector<std::string> cmd;
  // Deployment hints for the node's container unit; none written unless asked for.
  HintOptions hints;
};

struct PackSummary {
  std::string manifest_id;    // [NS/]NAME-TAG
  std::string manifest_path;  // the written manifest, below `out`
  int64_t files = 0;          // regular-file entries, hard links included
  int64_t blobs = 0;          // distinct contents
  int64_t blob_bytes = 0;     // their total size
  int64_t blobs_written = 0;  // blobs that were not in the output directory before
  std::string algorithm;      // empty when unsigned
  std::string key_id;
  // What the node will make of the image that the packer cannot fix (a tree without /usr).
  std::vector<std::string> warnings;
};

// Errors for bad options ("--source is required", "invalid image name: x", bad hints, ...), for
// files that cannot be read (naming the file), for keys that cannot be used, and for anything that
// could not be written. The manifest is written last, after every blob it names is in place.
util::Result<PackSummary> Pack(const PackOptions& options);

// "packed N files, M blobs (X.XX MB) -> <manifest path>"
std::string FormatSummary(const PackSummary& summary);

}  // namespace tessaline::pack
