#include "json/byte_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace tessaline::json {
namespace {

std::vector<uint32_t> order_of(const std::vector<std::string>& keys) {
  Indices order;
  OrderByBytes(
      order, keys.size(),
      [](const void* context, uint32_t index) {
        return std::string_view((*static_cast<const std::vector<std::string>*>(context))[index]);
      },
      &keys);
  return {order.begin(), order.end()};
}

// What the order must be: by unsigned bytes, equal strings in their original order.
std::vector<uint32_t> expected_order(const std::vector<std::string>& keys) {
  std::vector<uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), uint32_t{0});
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::string_view(keys[a]) < std::string_view(keys[b]);
  });
  return order;
}

TEST(OrderByBytes, TiesPrefixesZerosAndHighBytes) {
  using namespace std::string_literals;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"only"},
      {"b", "a", "b", "a"},
      // A string before the longer ones it begins, across the eight-byte steps.
      {"abcdefgh", "abcdefg", "abcdefghi", "abcdefgh", "", "abcdefghabcdefgh", "abcdefghabcdefg"},
      // Zero bytes are not the end of a string.
      {"a\0"s, "a", "a\0\0"s, "a\0b"s, "a", "a\0"s},
      // Bytes from 0x80 up sort after ASCII.
      {"\xC3\xA9", "z", "\xEF\xBF\xBD", "e", "\x7F"},
      // Long shared prefixes, all tied for several steps.
      {std::string(40, 'p') + "2", std::string(40, 'p') + "1", std::string(40, 'p'),
       std::string(41, 'p'), std::string(40, 'p') + "1"},
  };
  for (const auto& keys : cases) {
    EXPECT_EQ(order_of(keys), expected_order(keys)) << keys.size() << " keys";
  }
}

TEST(OrderByBytes, AgreesWithAStableSortOnRandomPaths) {
  std::mt19937 random(7);
  const std::vector<std::string> parts = {"usr",
                                          "lib",
                                          "share",
                                          "python3.11",
                                          "site-packages",
                                          "a",
                                          "",
                                          "x86_64-linux-gnu",
                                          std::string(1, '\0'),
                                          "\xFF"};
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> keys(1 + random() % 3000);
    for (auto& key : keys) {
      const size_t depth = random() % 8;
      for (size_t i = 0; i < depth; ++i) key += "/" + parts[random() % parts.size()];
      if (random() % 4 == 0) key += std::to_string(random() % 50);
    }
    EXPECT_EQ(order_of(keys), expected_order(keys)) << "round " << round;
  }
}

}  // namespace
}  // namespace tessaline::json
