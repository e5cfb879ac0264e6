/*
 * Resolves a container user from passwd text. LookupContainerUser reads the file and supplies the
 * root default for an empty user. FindContainerUser scans the lines, matching by name or by user
 * ID, and falls back to a bare number.
 */
#include "runtime/container_user.hpp"

#include <charconv>
#include <cstdint>
#include <sstream>
#include <string_view>
#include <vector>

#include "util/fs.hpp"
#include "util/quote.hpp"

namespace tessaline::runtime {

namespace {

constexpr size_t k_passwd_limit = 4 * 1024 * 1024;

// Accepts only a whole unsigned decimal: "", "-1" and "12a" all fail.
bool parse_number(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

util::Result<ContainerUser> FindContainerUser(const std::string& passwd, const std::string& user) {
  uint64_t number = 0;
  // The value 4294967295 is excluded here, as it is for each entry's IDs below.
  const bool numeric = parse_number(user, number) && number <= UINT32_MAX - 1;
  std::istringstream lines(passwd);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Example: "root:x:0:0:root:/root:/bin/sh" splits into seven fields: name, password, uid 0,
    // gid 0, comment, home /root and shell.
    for (size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1) {
      fields.push_back(line.substr(start, colon - start));
    }
    fields.push_back(line.substr(start));
    if (fields.size() < 7) continue;
    uint64_t uid = 0, gid = 0;
    if (!parse_number(fields[2], uid) || !parse_number(fields[3], gid) || uid > UINT32_MAX - 1 ||
        gid > UINT32_MAX - 1) {
      continue;
    }
    // The first line matching by name or by ID wins, so "1000" can match an entry named 1000 or
    // one with that user ID, whichever comes first.
    if (fields[0] == user || (numeric && uid == number)) {
      return ContainerUser{static_cast<uid_t>(uid), static_cast<gid_t>(gid), fields[0],
                           fields[5].empty() ? "/" : fields[5]};
    }
  }
  if (numeric) {
    return ContainerUser{static_cast<uid_t>(number), static_cast<gid_t>(number), user, "/"};
  }
  return util::Failf("unknown user {} in the container", util::Quote(user));
}

util::Result<ContainerUser> LookupContainerUser(const std::string& passwd_path,
                                                const std::string& user) {
  auto passwd = util::ReadFile(passwd_path, k_passwd_limit);
  // When the file cannot be read, the empty text means only a numeric user can be found.
  if (!user.empty()) return FindContainerUser(passwd ? *passwd : std::string(), user);
  ContainerUser root;
  root.name = "root";
  if (passwd) {
    if (auto found = FindContainerUser(*passwd, "0"); found) root = *found;
  }
  return root;
}

}  // namespace tessaline::runtime
