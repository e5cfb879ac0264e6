tessaline_fuzz_target(mount_volume_spec SOURCES ${CMAKE_CURRENT_LIST_DIR}/mount_volume_spec.cpp
                      DEPS tessaline::mount)
