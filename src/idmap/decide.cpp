#include "idmap/decide.hpp"

#include <cctype>
#include <cstdlib>

#include "idmap/probe.hpp"

namespace tessaline::idmap {
namespace {

std::string override_value() {
  const char* raw = std::getenv(k_override_variable);
  if (raw == nullptr) return {};
  std::string_view text = raw;
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

Prober& process_prober() {
  static Prober prober;
  return prober;
}

}  // namespace

Prober::Prober(ProbeSettings settings) : m_settings(std::move(settings)) {}

std::string Prober::Decide(const std::string& rootfs) {
  std::string chosen = override_value();
  if (chosen == k_map || chosen == k_chown) return chosen;
  return Supported(rootfs) ? k_map : k_chown;
}

bool Prober::Supported(const std::string& rootfs) {
  const std::string key = cacheKeyFor(rootfs);
  {
    std::lock_guard lock(m_mutex);
    if (auto hit = m_cache.find(key); hit != m_cache.end()) return hit->second;
    ++m_probes;
  }
  // Not under the lock: a slow probe must not hold up answers for other file systems. Two
  // callers missing at once both probe; the answers agree and the last one stays.
  const bool supported = probeSupported(rootfs, m_settings);
  std::lock_guard lock(m_mutex);
  m_cache[key] = supported;
  return supported;
}

int Prober::probe_count() const {
  std::lock_guard lock(m_mutex);
  return m_probes;
}

std::string Decide(const std::string& rootfs) { return process_prober().Decide(rootfs); }

bool Supported(const std::string& rootfs) { return process_prober().Supported(rootfs); }

}  // namespace tessaline::idmap
