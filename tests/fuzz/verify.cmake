foreach(_target verify_canonical_json verify_rekor_response verify_certificate
        verify_timestamp_token)
  tessaline_fuzz_target(${_target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_target}.cpp
                        DEPS tessaline::verify)
endforeach()
