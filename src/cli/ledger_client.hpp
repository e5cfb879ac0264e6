// The ledger client of the commands that ask the ledger themselves: the query commands, the
// compliance report and the desktop command's pre-flight.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "ledger/client.hpp"

namespace tessaline::cli {

// The time limit of each of its requests.
inline constexpr std::chrono::seconds k_command_ledger_timeout{15};

// How the token variable is read; the process's environment unless given.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The configured ledger URL, or the built-in one when the setting is empty or there is no
// configuration; the bearer token of TESSALINE_LEDGER_TOKEN as it is now (never the
// configuration's API key), none when unset; k_command_ledger_timeout per request.
std::unique_ptr<ledger::HTTPClient> NewLedgerClient(const config::Config* config,
                                                    const EnvLookup& lookup_env = {});

}  // namespace tessaline::cli
