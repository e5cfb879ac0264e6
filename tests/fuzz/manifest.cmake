tessaline_fuzz_target(manifest_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/manifest_decode.cpp
                      DEPS tessaline::manifest)
tessaline_fuzz_target(manifest_signed_payload
                      SOURCES ${CMAKE_CURRENT_LIST_DIR}/manifest_signed_payload.cpp
                      DEPS tessaline::manifest tessaline::shared tessaline::verify)
