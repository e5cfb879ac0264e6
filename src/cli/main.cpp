/*
 * Collects the arguments after the program name, binds the standard streams, records whether
 * stdout is a terminal and returns the exit status of RunProgram.
 */
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/program.hpp"

int main(int argc, char** argv) {
  // Nothing may escape: a library exception becomes the same "Error:" line and status 1.
  try {
    // With argc of zero the range starts at argv itself and is empty.
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const tessaline::cli::ProgramIO io{.in = std::cin,
                                       .out = std::cout,
                                       .err = std::cerr,
                                       .stdout_is_terminal = isatty(STDOUT_FILENO) == 1};
    return tessaline::cli::RunProgram(words, io);
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "Error: %s\n", exception.what());
  } catch (...) {
    std::fputs("Error: unknown failure\n", stderr);
  }
  return 1;
}
