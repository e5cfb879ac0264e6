tessaline_fuzz_target(ledgerquery_views SOURCES ${CMAKE_CURRENT_LIST_DIR}/ledgerquery_views.cpp
                      DEPS tessaline::ledgerquery)
