tessaline_fuzz_target(http_response_head SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_response_head.cpp
                      DEPS tessaline::http)
tessaline_fuzz_target(http_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_url.cpp
                      DEPS tessaline::http)
