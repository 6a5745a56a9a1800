#include <iostream>

#include "cli.h"
#include "platform/file_io.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Before anything loads a library: never from the current folder.
  SecureLibrarySearch();
  host::UseBinaryStandardStreams();
  std::ios::sync_with_stdio(false);
  const int Status = cli::Main(host::ProgramArguments(argc, argv), std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? Status : 1;
}
