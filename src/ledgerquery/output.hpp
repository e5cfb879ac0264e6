// What a ledger query shows: the text for standard output, the text for standard error (written
// after it) and the exit status the command ends with.
#pragma once

#include <string>

namespace tessaline::ledgerquery {

struct Output {
  std::string out;
  std::string err;
  int status = 0;
};

}  // namespace tessaline::ledgerquery
