// The INI reader off Windows: our own parser with the profile function's rules.
#pragma once

#include <memory>
#include <string>

#include "ini_reader.h"

std::unique_ptr<IniReader> NewIniFile(const std::string& FileName);
