// libFuzzer harness for the registry-file reader of `reg import`: any input
// either reads or is refused with a line number, and what it reads survives
// being written out and read back (the export and backup path) unchanged, as
// version 5.00 in UTF-16LE, and as REGEDIT4 wherever the ANSI code page
// holds it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/reg_file.h"

namespace {

void Expect(bool Holds) {
  // An invariant does not hold: crash so libFuzzer keeps the input.
  if (!Holds) __builtin_trap();
}

// The operations written out in Format, as reg export and the backup write them.
std::string WriteOut(const std::vector<cli::RegOperation>& Ops, cli::RegFormat Format) {
  std::string Text = cli::RegHeader(Format);
  std::string OpenKey;
  bool KeyOpen = false;
  for (const cli::RegOperation& Op : Ops) {
    switch (Op.What) {
      case cli::RegOperation::Kind::OpenKey:
        Text += cli::RegKeyLine(Op.KeyPath, DefaultRegistryView);
        OpenKey = Op.KeyPath;
        KeyOpen = true;
        break;
      case cli::RegOperation::Kind::DeleteKey:
        Text += cli::RegDeleteKeyLine(Op.KeyPath, DefaultRegistryView);
        KeyOpen = false;
        break;
      case cli::RegOperation::Kind::SetValue:
        Expect(KeyOpen && Op.KeyPath == OpenKey);
        Text += cli::RegValueLine({Op.Name, Op.Type, Op.Data}, Format);
        break;
      case cli::RegOperation::Kind::DeleteValue:
        Expect(KeyOpen && Op.KeyPath == OpenKey);
        Text += cli::RegDeleteValueLine(Op.Name);
        break;
    }
  }
  return cli::EncodeRegFile(Text, Format);
}

void ExpectReadsBack(const std::vector<cli::RegOperation>& Ops, cli::RegFormat Format) {
  std::vector<cli::RegOperation> Again;
  try {
    Again = cli::ParseRegFile(WriteOut(Ops, Format), DefaultRegistryView);
  } catch (const cli::RegFileError&) {
    Expect(false);  // our own output must always read
  } catch (const cli::RegNotAnsi&) {
    // Text the ANSI code page lacks is refused by REGEDIT4, never written as
    // "?"; version 5.00 holds everything.
    Expect(Format == cli::RegFormat::Regedit4);
    return;
  }
  Expect(Again.size() == Ops.size());
  for (size_t I = 0; I < Again.size(); ++I) {
    const cli::RegOperation& A = Ops[I];
    const cli::RegOperation& B = Again[I];
    Expect(A.What == B.What && A.KeyPath == B.KeyPath && A.Name == B.Name);
    if (A.What == cli::RegOperation::Kind::SetValue) Expect(A.Type == B.Type && A.Data == B.Data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
  std::vector<cli::RegOperation> Ops;
  try {
    Ops = cli::ParseRegFile(Bytes, DefaultRegistryView);
  } catch (const cli::RegFileError& E) {
    Expect(E.Line() >= 1);
    return 0;
  }
  for (const cli::RegOperation& Op : Ops) Expect(Op.Line >= 1);
  ExpectReadsBack(Ops, cli::RegFormat::Regedit4);
  ExpectReadsBack(Ops, cli::RegFormat::Version5);
  return 0;
}
