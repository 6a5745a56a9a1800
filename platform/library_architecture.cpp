/*
 * Decodes the machine and word size from the first bytes of an ELF or PE file and words a mismatch
 * with a given program. ArchitectureMismatch has ReadLibraryArchitecture decode the head, compares
 * the result with the caller's Program, and builds a text only when both have the same format but
 * differ. Machine numbers stay raw, so they mean something only together with Kind; MachineName
 * maps both formats onto the same short names. No state is kept between calls.
 */
#include "library_architecture.h"

#include <cstdio>

namespace {

// Machine numbers of the two formats (IMAGE_FILE_MACHINE_* and EM_*).
constexpr uint16_t PeX86 = 0x014C, PeX64 = 0x8664, PeArm = 0x01C4, PeArm64 = 0xAA64;
constexpr uint16_t ElfX86 = 3, ElfX64 = 62, ElfArm = 40, ElfArm64 = 183;

// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended where char is signed.
// Nothing is bounds-checked here: the caller makes sure At + 1 lies inside Bytes.
uint16_t Little16(std::string_view Bytes, size_t At) {
  return static_cast<uint16_t>(static_cast<uint8_t>(Bytes[At]) | static_cast<uint8_t>(Bytes[At + 1]) << 8);
}

uint32_t Little32(std::string_view Bytes, size_t At) {
  return static_cast<uint32_t>(Little16(Bytes, At)) | static_cast<uint32_t>(Little16(Bytes, At + 2)) << 16;
}

// The short name of a machine both formats know, or null.
const char* MachineName(const LibraryArchitecture& A) {
  const bool Pe = A.Kind == LibraryArchitecture::Format::Pe;
  if (A.Machine == (Pe ? PeX86 : ElfX86)) return "x86";
  if (A.Machine == (Pe ? PeX64 : ElfX64)) return "x64";
  if (A.Machine == (Pe ? PeArm : ElfArm)) return "ARM";
  if (A.Machine == (Pe ? PeArm64 : ElfArm64)) return "ARM64";
  return nullptr;
}

std::string ShortName(const LibraryArchitecture& A) {
  if (const char* Name = MachineName(A)) return Name;
  char Number[32];
  std::snprintf(Number, sizeof Number, "machine 0x%04X", static_cast<unsigned>(A.Machine));
  return Number;
}

}  // namespace

std::optional<LibraryArchitecture> ReadLibraryArchitecture(std::string_view Head) {
  if (Head.size() >= 20 && Head.substr(0, 4) == std::string_view("\x7F"
                                                                 "ELF",
                                                                 4)) {
    const int Bits = Head[4] == 1 ? 32 : Head[4] == 2 ? 64 : 0;
    if (Bits == 0 || (Head[5] != 1 && Head[5] != 2)) return std::nullopt;
    uint16_t Machine = Little16(Head, 18);
    // The field was read low byte first, so a big-endian file's bytes 00 3E came out as 0x3E00;
    // swapping gives 0x003E, which is 62.
    if (Head[5] == 2) Machine = static_cast<uint16_t>(Machine >> 8 | Machine << 8);  // big-endian
    return LibraryArchitecture{LibraryArchitecture::Format::Elf, Machine, Bits};
  }
  if (Head.size() >= 0x40 && Head.substr(0, 2) == "MZ") {
    const uint32_t Pe = Little32(Head, 0x3C);
    // Pe comes from the file and can be any 32-bit value, so it is compared with the size first;
    // otherwise the subtraction could wrap round. The 26 bytes cover the signature, the machine at
    // 4 and the magic at 24 and 25.
    if (Pe > Head.size() || Head.size() - Pe < 26 || Head.substr(Pe, 4) != std::string_view("PE\0\0", 4))
      return std::nullopt;
    LibraryArchitecture A{LibraryArchitecture::Format::Pe, Little16(Head, Pe + 4), 0};
    // The machine decides the word size where it is known; the optional
    // header's magic (PE32 or PE32+) otherwise.
    if (A.Machine == PeX86 || A.Machine == PeArm)
      A.Bits = 32;
    else if (A.Machine == PeX64 || A.Machine == PeArm64)
      A.Bits = 64;
    else
      A.Bits = Little16(Head, Pe + 24) == 0x20B ? 64 : 32;
    return A;
  }
  return std::nullopt;
}

std::string ArchitectureName(const LibraryArchitecture& A) {
  return ShortName(A) + " (" + std::to_string(A.Bits) + "-bit)";
}

LibraryArchitecture ProgramArchitecture() {
#ifdef _WIN32
  constexpr bool Pe = true;
#else
  constexpr bool Pe = false;
#endif
#if defined(__x86_64__) || defined(_M_X64)
  const uint16_t Machine = Pe ? PeX64 : ElfX64;
#elif defined(__i386__) || defined(_M_IX86)
  const uint16_t Machine = Pe ? PeX86 : ElfX86;
#elif defined(__aarch64__) || defined(_M_ARM64)
  const uint16_t Machine = Pe ? PeArm64 : ElfArm64;
#elif defined(__arm__) || defined(_M_ARM)
  const uint16_t Machine = Pe ? PeArm : ElfArm;
#else
  // Zero equals none of the machine constants, so ShortName falls back to "machine 0x0000".
  const uint16_t Machine = 0;
#endif
  return {Pe ? LibraryArchitecture::Format::Pe : LibraryArchitecture::Format::Elf, Machine,
          static_cast<int>(sizeof(void*) * 8)};
}

std::optional<std::string> ArchitectureMismatch(std::string_view Head, const LibraryArchitecture& Program) {
  const auto Library = ReadLibraryArchitecture(Head);
  if (!Library || Library->Kind != Program.Kind || *Library == Program) return std::nullopt;
  // Ombrine for Windows comes as an x86 and an x64 build: the one matching
  // the library loads it. Elsewhere the engine has to match the program.
  const std::string LibraryName = ShortName(*Library);
  // An ARM64 DLL, for example, gets the other wording, which asks for an engine library of the
  // program's own machine.
  const bool Shipped =
      Library->Kind == LibraryArchitecture::Format::Pe && (LibraryName == "x86" || LibraryName == "x64");
  return ArchitectureName(*Library) + " library; this Ombrine is " + ArchitectureName(Program) + ": " +
         (Shipped ? "use the " + LibraryName + " build of Ombrine"
                  : "it needs an " + ShortName(Program) + " engine library");
}
