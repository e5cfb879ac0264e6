tessaline_fuzz_target(report_documents SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_documents.cpp
                      DEPS tessaline::report)
