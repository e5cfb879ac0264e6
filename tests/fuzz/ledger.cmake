tessaline_fuzz_target(ledger_answer SOURCES ${CMAKE_CURRENT_LIST_DIR}/ledger_answer.cpp
                      DEPS tessaline::ledger)
