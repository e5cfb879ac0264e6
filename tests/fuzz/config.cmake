tessaline_fuzz_target(config_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_file.cpp
                      DEPS tessaline::config)
tessaline_fuzz_target(config_trust_policy SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_trust_policy.cpp
                      DEPS tessaline::config)
