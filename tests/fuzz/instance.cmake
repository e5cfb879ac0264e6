tessaline_fuzz_target(instance_spec SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_spec.cpp
                      DEPS tessaline::instance)
