tessaline_fuzz_target(util_duration SOURCES ${CMAKE_CURRENT_LIST_DIR}/util_duration.cpp
                      DEPS tessaline::util)
tessaline_fuzz_target(util_rfc3339 SOURCES ${CMAKE_CURRENT_LIST_DIR}/util_rfc3339.cpp
                      DEPS tessaline::util)
tessaline_fuzz_target(util_encoding SOURCES ${CMAKE_CURRENT_LIST_DIR}/util_encoding.cpp
                      DEPS tessaline::util)
tessaline_fuzz_target(util_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/util_text.cpp
                      DEPS tessaline::util)
