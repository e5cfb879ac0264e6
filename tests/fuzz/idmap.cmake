tessaline_fuzz_target(idmap_static_elf SOURCES ${CMAKE_CURRENT_LIST_DIR}/idmap_static_elf.cpp
                      DEPS tessaline::idmap)
