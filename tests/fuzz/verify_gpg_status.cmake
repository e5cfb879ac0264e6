tessaline_fuzz_target(verify_gpg_status SOURCES ${CMAKE_CURRENT_LIST_DIR}/verify_gpg_status.cpp
                      DEPS tessaline::verify)
