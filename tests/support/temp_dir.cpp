/*
 * Gives each test its own uniquely named temporary directory, named after the running gtest test
 * when there is one. The directory is removed on destruction unless that test failed; in that case
 * its path is printed and the files stay. write creates parent directories and truncates, and
 * read_file reads a whole file as bytes.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace tessaline::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string base = fs::temp_directory_path().string() + "/tessaline-test-";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr) {
    for (char c : std::string(info->test_suite_name()) + "." + info->name()) {
      // Characters other than letters, digits and '.' become '_', so suite "Inst/Suite" and test
      // "Name/1" give "Inst_Suite.Name_1".
      base += (std::isalnum(static_cast<unsigned char>(c)) || c == '.') ? c : '_';
    }
    base += "-";
  }
  // mkdtemp replaces the trailing six X's in place, which is why base.data() is passed and base is
  // then stored as the path.
  base += "XXXXXX";
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = base;
}

TempDir::~TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // With no current test, as outside any test body, the directory is removed.
  if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
    std::cerr << "keeping temporary directory of failed test: " << m_path << "\n";
    return;
  }
  // The error_code overload keeps remove_all from throwing inside a destructor.
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  fs::path full = m_path / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  return full.string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace tessaline::testing
