/*
 * Builds the commands' ledger HTTP client from the configured URL, a bearer token from
 * TESSALINE_LEDGER_TOKEN and the fixed per-request timeout.
 */
#include "cli/ledger_client.hpp"

#include <cstdlib>

namespace tessaline::cli {

std::unique_ptr<ledger::HTTPClient> NewLedgerClient(const config::Config* config,
                                                    const EnvLookup& lookup_env) {
  std::string url = config != nullptr ? config->LedgerURL : "";
  if (url.empty()) url = config::k_default_ledger_url;
  constexpr const char* k_token_variable = "TESSALINE_LEDGER_TOKEN";
  std::string token;
  // A given lookup replaces getenv entirely; a variable it reports as unset gives an empty token.
  if (lookup_env) {
    token = lookup_env(k_token_variable).value_or("");
  } else if (const char* set = std::getenv(k_token_variable); set != nullptr) {
    token = set;
  }
  return ledger::NewHTTPClient(std::move(url), std::move(token), k_command_ledger_timeout);
}

}  // namespace tessaline::cli
