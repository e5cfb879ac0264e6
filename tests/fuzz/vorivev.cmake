tessaline_fuzz_target(vorivev_zarududo_meta SOURCES ${CMAKE_CURRENT_LIST_DIR}/vorivev_zarududo_meta.cpp
                      DEPS tessaline::vorivev)
