// What the setup object needs from its platform, gathered so that the window,
// the command-line tool and the tests can each pass their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine_import.h"
#include "file_ops.h"
#include "ini_reader.h"
#include "notices.h"
#include "registry_writer.h"

struct SetupServices {
  std::function<std::unique_ptr<IniReader>(const std::string& FileName)> NewIniReader;
  std::function<std::unique_ptr<RegistryWriter>()> NewRegistryWriter;
  FileOps* Files = nullptr;
  EngineImport* Engine = nullptr;
  UserNotices* Notices = nullptr;
};
