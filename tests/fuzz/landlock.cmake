tessaline_fuzz_target(landlock_policy SOURCES ${CMAKE_CURRENT_LIST_DIR}/landlock_policy.cpp
                      DEPS tessaline::landlock)
