#include <iostream>

#include "cli.h"
#include "file_io.h"

int main(int argc, char** argv) {
  cli::UseBinaryStandardStreams();
  std::ios::sync_with_stdio(false);
  const int Status = cli::Main(cli::ProgramArguments(argc, argv), std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? Status : 1;
}
