// libFuzzer harness for the REGEDIT4 reader of `reg import`: any input either
// reads or is refused with a line number, and what it reads survives being
// written out and read back (the export and backup path) unchanged.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "reg_file.h"

namespace {

void Expect(bool Holds) {
  // An invariant does not hold: crash so libFuzzer keeps the input.
  if (!Holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
  std::vector<cli::RegOperation> Ops;
  try {
    Ops = cli::ParseRegFile(Bytes);
  } catch (const cli::RegFileError& E) {
    Expect(E.Line() >= 1);
    return 0;
  }

  // Write every operation back out, then read that text again.
  std::string Out = cli::RegFileHeader;
  std::vector<const cli::RegOperation*> Written;
  std::string OpenKey;
  bool KeyOpen = false;
  for (const cli::RegOperation& Op : Ops) {
    Expect(Op.Line >= 1);
    try {
      switch (Op.What) {
        case cli::RegOperation::Kind::OpenKey:
          Out += cli::RegKeyLine(Op.KeyPath);
          OpenKey = Op.KeyPath;
          KeyOpen = true;
          break;
        case cli::RegOperation::Kind::DeleteKey:
          Out += cli::RegDeleteKeyLine(Op.KeyPath);
          KeyOpen = false;
          break;
        case cli::RegOperation::Kind::SetValue:
          Expect(KeyOpen && Op.KeyPath == OpenKey);
          Out += cli::RegValueLine({Op.Name, Op.Type, Op.Data});
          break;
        case cli::RegOperation::Kind::DeleteValue:
          Expect(KeyOpen && Op.KeyPath == OpenKey);
          Out += cli::RegDeleteValueLine(Op.Name);
          break;
      }
    } catch (const std::runtime_error&) {
      // A name with a line break or a zero byte cannot be written: the
      // writer says so instead of writing a file that reads differently.
      Expect(Op.Name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos);
      return 0;
    }
    Written.push_back(&Op);
  }

  std::vector<cli::RegOperation> Again;
  try {
    Again = cli::ParseRegFile(Out);
  } catch (const cli::RegFileError&) {
    Expect(false);  // our own output must always read
  }
  Expect(Again.size() == Written.size());
  for (size_t I = 0; I < Again.size(); ++I) {
    const cli::RegOperation& A = *Written[I];
    const cli::RegOperation& B = Again[I];
    Expect(A.What == B.What && A.KeyPath == B.KeyPath && A.Name == B.Name);
    if (A.What == cli::RegOperation::Kind::SetValue) Expect(A.Type == B.Type && A.Data == B.Data);
  }
  return 0;
}
