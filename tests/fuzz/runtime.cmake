tessaline_fuzz_target(runtime_list_units SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_list_units.cpp
                      DEPS tessaline::runtime)
