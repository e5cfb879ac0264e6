// tessaline-pack: packs a directory tree into a signed manifest and its blobs, laid out for one
// static HTTP server acting as manifest server and blob server.
//
//   tessaline-pack --source DIR --name NAME --tag TAG --out OUTDIR
//                  [--namespace NS] [--private] [--key PRIVATE_KEY.pem --key-id ID]
//                  [--source-image TEXT] [--created RFC3339] [--fips-provider PATH]
//                  [--entrypoint ARG]... [--cmd ARG]...
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "pack/packer.hpp"

int main(int argc, char** argv) {
  tessaline::pack::PackOptions options;
  CLI::App app{"Pack a directory tree into a signed tessaline manifest and its blobs",
               "tessaline-pack"};
  app.add_option("--source", options.source, "Directory tree to pack");
  app.add_option("--name", options.name, "Image name");
  app.add_option("--tag", options.tag, "Image tag");
  app.add_option("--out", options.out, "Output directory (the HTTP server root)");
  app.add_option("--namespace", options.ns, "Image namespace");
  app.add_flag("--private", options.is_private, "Place the manifest under v2/private");
  app.add_option("--key", options.key_path, "PEM private key to sign with");
  app.add_option("--key-id", options.key_id,
                 "Key id of the signature (default: the public key's SHA-256 fingerprint)");
  app.add_option("--source-image", options.source_image, "Image the tree was made from");
  app.add_option("--created", options.created, "Creation time, RFC 3339 (default: now)");
  app.add_option("--fips-provider", options.fips_provider,
                 "Mark the image FIPS 140-3 with this provider module path");
  app.add_option("--entrypoint", options.entrypoint, "Entrypoint argument (repeat for more)")
      ->allow_extra_args(false);
  app.add_option("--cmd", options.cmd, "Command argument (repeat for more; default /bin/sh)")
      ->allow_extra_args(false);
  // A flag given twice keeps its last value.
  for (CLI::Option* option : app.get_options()) {
    if (option->get_name() != "--entrypoint" && option->get_name() != "--cmd") {
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tessaline-pack: %s\n", e.what());
    return 1;
  }
  auto summary = tessaline::pack::Pack(options);
  if (!summary) {
    std::fprintf(stderr, "tessaline-pack: %s\n", summary.error().what());
    return 1;
  }
  std::printf("%s\n", tessaline::pack::FormatSummary(*summary).c_str());
  return 0;
}
