tessaline_fuzz_target(secrets_envelope SOURCES ${CMAKE_CURRENT_LIST_DIR}/secrets_envelope.cpp
                      DEPS tessaline::secrets)
tessaline_fuzz_target(secrets_metadata SOURCES ${CMAKE_CURRENT_LIST_DIR}/secrets_metadata.cpp
                      DEPS tessaline::secrets)
