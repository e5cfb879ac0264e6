tessaline_fuzz_target(cli_command_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_command_line.cpp
                      DEPS tessaline::cli)
tessaline_fuzz_target(cli_image_ref SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_image_ref.cpp
                      DEPS tessaline::cli)
tessaline_fuzz_target(cli_deploy_inputs SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_deploy_inputs.cpp
                      DEPS tessaline::cli)
