tessaline_fuzz_target(vm_ode_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/vm_ode_message.cpp
                      DEPS tessaline::vm_ode)
tessaline_fuzz_target(vm_ode_keys SOURCES ${CMAKE_CURRENT_LIST_DIR}/vm_ode_keys.cpp
                      DEPS tessaline::vm_ode)
