// Headless Chromium driven over its DevTools protocol: a fresh profile, one page opened at a URL,
// script evaluation, mouse and key input and JPEG screenshots.
#pragma once

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace tessaline::testing {

class HeadlessChromium {
 public:
  // Starts /usr/bin/chromium (TESSALINE_CHROMIUM overrides) on `url` in a window of the given
  // size. A browser that cannot be started or reached fails the current test (check ok()).
  HeadlessChromium(const std::string& url, int width = 800, int height = 600);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  bool ok() const;
  // The value of a JavaScript expression (promises awaited); null on an exception.
  nlohmann::json evaluate(const std::string& expression);
  // A left click at page coordinates.
  void click(int x, int y);
  // A key pressed and released, as DevTools describes keys ("a", "KeyA", 65).
  void press(const std::string& key, const std::string& code, int key_code);
  // The page as a JPEG image.
  std::string screenshot_jpeg();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tessaline::testing
