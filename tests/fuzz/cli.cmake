tessaline_fuzz_target(cli_command_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_command_line.cpp
                      DEPS tessaline::cli)
