// The reader's table of rules and bad inputs, shared by the reader's own test
// and, on Windows, by the comparison with the system's profile functions.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "setup/ini_reader.h"
#include "tests/support/test_support.h"

namespace ini_test {

enum class Call { Read, Sections, Identifiers };

struct Row {
  const char* Name;  // the rule the row shows
  std::string Ini;
  Call Op;
  std::string Section;
  std::string Identifier;
  std::string Expected;  // a listing is joined with "|"; "{file}" stands for the file's path
  // Makes the file to read in Dir when the row needs more than Ini's bytes.
  std::function<std::string(const testing_support::TempDir& Dir)> Make = nullptr;
};

const std::vector<Row>& Rows();
void PrintTo(const Row& R, std::ostream* Out);

// The row's operation on Reader: a value, a listing joined with "|", or
// "raises: " and the failure's message. A lookup's default is "DEFAULT".
std::string Perform(IniReader& Reader, Call Op, const std::string& Section, const std::string& Identifier);

}  // namespace ini_test
