// The machine a shared library was built for, read from the start of its file
// (the PE machine field, the ELF class and machine). Only ever used to explain
// a load that failed: the system's loader alone decides what loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct LibraryArchitecture {
  enum class Format { Pe, Elf };
  Format Kind = Format::Pe;
  uint16_t Machine = 0;  // PE: IMAGE_FILE_MACHINE_*; ELF: EM_*
  int Bits = 0;          // 32 or 64

  bool operator==(const LibraryArchitecture&) const = default;
};

// The bytes ReadLibraryArchitecture looks at, from the start of the file.
constexpr size_t LibraryHeadSize = 4096;

// What Head, the first bytes of a file, says; nullopt when it is neither a
// PE image nor an ELF object, or is cut short before its machine field.
std::optional<LibraryArchitecture> ReadLibraryArchitecture(std::string_view Head);

// "x86 (32-bit)", "x64 (64-bit)", "ARM64 (64-bit)", or the machine's number.
std::string ArchitectureName(const LibraryArchitecture& Architecture);

// The architecture this program was built for.
LibraryArchitecture ProgramArchitecture();

// Why a library whose file starts with Head cannot load into a program built
// for Program, and what to do: nullopt when the header shows Program's own
// architecture, another system's format or nothing readable, so the loader's
// own reason stands.
std::optional<std::string> ArchitectureMismatch(std::string_view Head, const LibraryArchitecture& Program);
