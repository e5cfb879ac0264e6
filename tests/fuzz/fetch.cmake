tessaline_fuzz_target(fetch_digest SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_digest.cpp
                      DEPS tessaline::fetch)
tessaline_fuzz_target(http_response_head SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_response_head.cpp
                      DEPS tessaline::util)
