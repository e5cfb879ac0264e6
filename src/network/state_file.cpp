/*
 * Reads the network state file with a 16 MiB cap and substitutes an empty bridges-and-containers
 * object when the file is missing. Otherwise it parses the text with a nesting limit and prints it
 * back as indented JSON, reducing every parse failure to a single error message.
 */
#include "network/state_file.hpp"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "util/fs.hpp"
#include "util/json_output.hpp"

namespace tessaline::network {
namespace {

// The state of a node's bridges and containers is small; anything this large is not it.
constexpr size_t k_max_state_size = size_t{16} << 20;
constexpr int k_max_depth = 64;

}  // namespace

util::Result<std::string> StateJSON(const std::string& path) {
  auto text = util::ReadFile(path, k_max_state_size);
  if (!text) {
    // Only a missing file gets the default; any other read error is reported.
    if (util::IsErrno(text.error(), ENOENT))
      return std::string("{\"bridges\":{},\"containers\":{}}\n");
    return util::Fail(util::Wrap(text.error(), "failed to read network state"));
  }
  return FormatState(*text);
}

util::Result<std::string> FormatState(std::string_view text) {
  nlohmann::json state;
  try {
    state =
        nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // Throwing from the parser callback aborts parsing. The exception lands in the catch
          // below, and its message "JSON nested too deeply" is reported unchanged because it lacks
          // the library tag.
          if (depth >= k_max_depth) throw std::runtime_error("JSON nested too deeply");
          return true;
        });
  } catch (const std::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without the tag.
    std::string_view message = e.what();
    if (const size_t end = message.find("] ");
        message.starts_with("[json.exception.") && end != std::string_view::npos) {
      message.remove_prefix(end + 2);
    }
    return util::Failf("invalid network state file: {}", message);
  }
  if (!state.is_object()) {
    return util::Failf("invalid network state file: want a JSON object, got {}", state.type_name());
  }
  return util::ToIndentedJSON(state, true) + "\n";
}

}  // namespace tessaline::network
