#include "registry_win.h"

#include "setup/exceptions.h"
#include "setup/registry_rules.h"
#include "system/win32/win_text.h"

namespace {

using win::KeyHandle;

// The writer's own message, and the system's reason on the line after it.
std::string WithReason(const std::string& Message, LONG Code) {
  return Message + "\n\r" + win::ErrorMessage(static_cast<DWORD>(Code));
}

// The registry's rules are asked before the system is: what they refuse the
// system would refuse too, or would write as some other key, name or data
// (text not valid in the ANSI code page), and the dry run plans by them.
LONG Refused(const std::optional<registry::Refusal>& Refusal) {
  return Refusal ? static_cast<LONG>(Refusal->Code) : ERROR_SUCCESS;
}

class Win32RegistryWriter final : public RegistryWriter {
 public:
  Win32RegistryWriter(RegistryView View, const Win32WriterCalls& Calls)
      : FViewChosen(View), FView(ViewFlag(View)), FCalls(Calls) {}
  ~Win32RegistryWriter() override {
    // Nothing to commit: every value is in the registry once it is set.
    FOpenKey.Close();
  }

  void SetRootKeyLocalMachine() override { FRoot = HKEY_LOCAL_MACHINE; }
  void SetLazyWrite(bool Lazy) override { FLazy = Lazy; }

  bool KeyPresent(const std::string& Path) override {
    Hold();
    if (registry::KeyPathRefusal(Path)) return false;
    // Opened as the update opens keys: a key this user may not write counts as missing.
    KeyHandle Key;
    return RegOpenKeyExA(FRoot, Path.c_str(), 0, KeyUpdateAccess | FView, Key.Out()) == ERROR_SUCCESS;
  }

  void MakeKey(const std::string& Path) override {
    Hold();
    if (const LONG Rule = Refused(registry::KeyPathRefusal(Path)))
      throw ERegistryException(WithReason("Failed to create key " + Path, Rule));
    KeyHandle Key;
    const LONG Rc = FCalls.CreateKey(FRoot, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KeyUpdateAccess | FView,
                                     nullptr, Key.Out(), nullptr);
    if (Rc != ERROR_SUCCESS) throw ERegistryException(WithReason("Failed to create key " + Path, Rc));
  }

  bool OpenOrCreateKey(const std::string& Path) override {
    EndKey();
    Hold();
    LONG Rc = Refused(registry::KeyPathRefusal(Path));
    if (Rc == ERROR_SUCCESS)
      Rc = FCalls.CreateKey(FRoot, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KeyUpdateAccess | FView, nullptr,
                            FOpenKey.Out(), nullptr);
    if (Rc != ERROR_SUCCESS) {
      FOpenKey.Close();
      // The first value written to the key that is not open tells why.
      FOpenFailure = Rc;
      return false;
    }
    FOpenPath = Path;
    return true;
  }

  void PutString(const std::string& Name, const std::string& Value) override {
    const std::string Failed = "Failed to set data for '" + Name + "'";
    if (!FOpenKey) {
      if (FOpenFailure != ERROR_SUCCESS) throw ERegistryException(WithReason(Failed, FOpenFailure));
      throw ERegistryException(Failed);
    }
    if (const LONG Rule = Refused(registry::StringValueRefusal(Name, Value)))
      throw ERegistryException(WithReason(Failed, Rule));
    // The data carries its final zero, as a string value must.
    const LONG Rc = RegSetValueExA(FOpenKey.Get(), Name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(Value.c_str()), static_cast<DWORD>(Value.size() + 1));
    if (Rc != ERROR_SUCCESS) throw ERegistryException(WithReason(Failed, Rc));
  }

  void EndKey() override {
    FOpenFailure = ERROR_SUCCESS;
    if (!FOpenKey) return;
    const LONG Flushed = FLazy ? ERROR_SUCCESS : FCalls.FlushKey(FOpenKey.Get());
    FOpenKey.Close();
    if (Flushed != ERROR_SUCCESS) throw ERegistryException(WithReason("Failed to flush key " + FOpenPath, Flushed));
  }

  // Each key was flushed as it ended; a key a failure left open is closed
  // as the release would close it.
  void EndUpdate() override { FOpenKey.Close(); }

 private:
  // From its first use to its release the writer holds the registry's update
  // unit, so no other update (another ombrine-cli apply, another window) runs
  // in between; inside an apply that holds it already, it is shared.
  void Hold() {
    if (FHoldTaken) return;
    FUnit = HoldRegistryForUpdate(FViewChosen);
    FHoldTaken = true;
  }

  std::unique_ptr<RegistryUpdateUnit> FUnit;  // declared first: released after the open key closes
  bool FHoldTaken = false;
  RegistryView FViewChosen;  // where this writer writes, which is what must be writable
  REGSAM FView;
  Win32WriterCalls FCalls;
  HKEY FRoot = HKEY_LOCAL_MACHINE;
  bool FLazy = true;
  KeyHandle FOpenKey;
  std::string FOpenPath;
  LONG FOpenFailure = ERROR_SUCCESS;  // why the last OpenOrCreateKey failed
};

}  // namespace

std::unique_ptr<RegistryWriter> NewWin32RegistryWriter(RegistryView View, const Win32WriterCalls& Calls) {
  return std::make_unique<Win32RegistryWriter>(View, Calls);
}
