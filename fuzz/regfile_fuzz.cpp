// libFuzzer harness for the registry-file reader of `reg import`: any input
// either reads or is refused with a line number, and what it reads survives
// being written out and read back (the export and backup path) unchanged,
// string data kept as its bytes too, as version 5.00 in UTF-16LE, and as
// REGEDIT4 wherever the ANSI code page holds it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "changes/reg_file.h"

namespace {

void Expect(bool Holds) {
  // An invariant does not hold: crash so libFuzzer keeps the input.
  if (!Holds) __builtin_trap();
}

// The operations written out in Format, as reg export and the backup write them.
std::string WriteOut(const std::vector<changes::RegOperation>& Ops, changes::RegFormat Format) {
  std::string Text = changes::RegHeader(Format);
  std::string OpenKey;
  bool KeyOpen = false;
  for (const changes::RegOperation& Op : Ops) {
    switch (Op.What) {
      case changes::RegOperation::Kind::OpenKey:
        Text += changes::RegKeyLine(Op.KeyPath, Op.View.value_or(DefaultRegistryView));
        OpenKey = Op.KeyPath;
        KeyOpen = true;
        break;
      case changes::RegOperation::Kind::DeleteKey:
        Text += changes::RegDeleteKeyLine(Op.KeyPath, Op.View.value_or(DefaultRegistryView));
        KeyOpen = false;
        break;
      case changes::RegOperation::Kind::SetValue:
        Expect(KeyOpen && Op.KeyPath == OpenKey);
        Text += changes::RegValueLine({Op.Name, Op.Type, Op.Data, Op.Utf16Le}, Format);
        break;
      case changes::RegOperation::Kind::DeleteValue:
        Expect(KeyOpen && Op.KeyPath == OpenKey);
        Text += changes::RegDeleteValueLine(Op.Name);
        break;
    }
  }
  return changes::EncodeRegFile(Text, Format);
}

void ExpectReadsBack(const std::vector<changes::RegOperation>& Ops, changes::RegFormat Format) {
  std::vector<changes::RegOperation> Again;
  try {
    Again = changes::ParseRegFile(WriteOut(Ops, Format), RegistryHasViews());
  } catch (const changes::RegFileError&) {
    Expect(false);  // our own output must always read
  } catch (const changes::RegNotAnsi&) {
    // Text the ANSI code page lacks is refused by REGEDIT4, never written as
    // "?"; version 5.00 holds everything.
    Expect(Format == changes::RegFormat::Regedit4);
    return;
  }
  Expect(Again.size() == Ops.size());
  for (size_t I = 0; I < Again.size(); ++I) {
    const changes::RegOperation& A = Ops[I];
    const changes::RegOperation& B = Again[I];
    Expect(A.What == B.What && A.KeyPath == B.KeyPath && A.View == B.View && A.Name == B.Name);
    if (A.What == changes::RegOperation::Kind::SetValue)
      Expect(A.Type == B.Type && A.Data == B.Data && A.Utf16Le == B.Utf16Le);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
  std::vector<changes::RegOperation> Ops;
  try {
    Ops = changes::ParseRegFile(Bytes, RegistryHasViews());
  } catch (const changes::RegFileError& E) {
    Expect(E.Line() >= 1);
    return 0;
  }
  for (const changes::RegOperation& Op : Ops) Expect(Op.Line >= 1);
  ExpectReadsBack(Ops, changes::RegFormat::Regedit4);
  ExpectReadsBack(Ops, changes::RegFormat::Version5);
  return 0;
}
