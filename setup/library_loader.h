// The system's library loader as the engine import layer needs it: load a
// library by its absolute path or by the system's ordinary search, find a
// symbol, and explain the last failure. Paths are in the ANSI code page, as
// DLLPATH holds them.
#pragma once

#include <optional>
#include <string>

class LibraryLoader {
 public:
  using Library = void*;
  using Function = void (*)();

  virtual ~LibraryLoader() = default;

  // The engine library's file name on this system.
  virtual std::string LibraryFile() const = 0;
  // Whether Folder names a folder without the current folder's help.
  virtual bool IsAbsolute(const std::string& Folder) const = 0;
  // File in Folder, joined with the system's separator.
  virtual std::string InFolder(const std::string& Folder, const std::string& File) const = 0;
  // Whether Path names a file (not a folder) that exists.
  virtual bool IsFile(const std::string& Path) const = 0;

  // Loads the library at the absolute Path; its own dependencies may load
  // from its folder. Null on failure, and LastFailure() says why.
  virtual Library LoadPath(const std::string& Path) = 0;
  // Why the system's ordinary search for a bare name would look in the
  // current folder, which is never searched; nullopt when it would not.
  virtual std::optional<std::string> SearchRefusal() const = 0;
  // Loads File by the system's ordinary search, never the current folder.
  // Null on failure, and LastFailure() says why.
  virtual Library LoadBySearch(const std::string& File) = 0;
  // The exported function Name of Library, or null.
  virtual Function Symbol(Library Library, const char* Name) = 0;
  virtual void Unload(Library Library) = 0;

  // The system's reason for the last failed load, read right after it, without
  // the file's name (the import layer names the file itself).
  virtual std::string LastFailure() const = 0;
};
