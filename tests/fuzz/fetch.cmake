tessaline_fuzz_target(fetch_digest SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_digest.cpp
                      DEPS tessaline::fetch)
