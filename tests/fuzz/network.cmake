tessaline_fuzz_target(network_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_state.cpp
                      DEPS tessaline::network)
