// One test PKI for the whole test program: keys, certificates and TSA are made once, on first use.
#pragma once

#include "support/pki.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::verify {

inline testing::TestPKI& shared_pki() {
  static testing::TempDir dir;
  static testing::TestPKI pki(dir.path());
  return pki;
}

}  // namespace tessaline::verify
