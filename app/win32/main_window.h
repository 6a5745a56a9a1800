// The program's one window on Windows: the form's controls at their designed
// places (96 dpi, scaled to the monitor's), the menu from the resources, and
// the view the form logic TMainForm drives.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/form/form_view.h"
#include "app/form/main_form.h"
#include "setup/services.h"
#include "tree_view.h"

class Win32MainForm final : public FormView {
 public:
  // The setup object's services for this window's form logic, and how its
  // Apply updates the registry (TMainForm's).
  using ServicesFactory = TMainForm::ServicesFactory;
  using UpdateStep = TMainForm::UpdateStep;

  // Creates the window, hidden, with its controls, then the form logic
  // (FormCreate). Raises a failure naming the cause when the system refuses.
  Win32MainForm(HINSTANCE Instance, const ServicesFactory& Services, UpdateStep Update = {});
  ~Win32MainForm() override;
  Win32MainForm(const Win32MainForm&) = delete;
  Win32MainForm& operator=(const Win32MainForm&) = delete;

  HWND Handle() const { return FWindow; }
  // A control of the form by its identifier (resource.h), wherever it sits.
  HWND Control(int Id) const;
  // The tooltip that shows lblValue's whole text.
  HWND ValueTip() const { return FValueTip; }

  // FormView
  void SetCaption(const std::string& Text) override;
  void SetFileCommandsEnabled(bool Enabled) override;
  Win32Tree& TView() override { return *FTree; }
  void SetLabel1(const std::string& Text) override;
  void SetValueLabel(const std::string& Text) override;
  void SetStatus(const std::string& Text) override;
  std::string ProgramFolder() override;
  std::optional<std::string> ChooseFile(const std::string& InitialDir) override;
  std::string FolderOf(const std::string& FileName) override;
  bool AskYesNo(const std::string& Text) override;
  void ShowInformation(const std::string& Text) override;
  void ShowMessage(const std::string& Text) override;
  void ShowFailuresLater() override;
  void ShowFailure(const std::string& Text) override;
  void SetBusyCursor(bool Busy) override;
  void ProcessPendingEvents() override;
  void CloseWindow() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L);
  LRESULT Handle(UINT Message, WPARAM W, LPARAM L);
  void Command(int Id);
  void CreateControls(HINSTANCE Instance);
  // Fonts, indent and sizes for the monitor's dots per inch.
  void UseDpi(UINT Dpi);
  void Layout();
  void FitLabel1();
  void FitValueLabel();
  int Scale(int Pixels) const { return MulDiv(Pixels, static_cast<int>(FDpi), 96); }

  HWND FWindow = nullptr;
  HWND FPanel1 = nullptr, FTView = nullptr, FPanel2 = nullptr;
  HWND FLabel1 = nullptr, FValue = nullptr, FSB = nullptr, FValueTip = nullptr;
  HFONT FFont = nullptr;
  UINT FDpi = 96;
  std::unique_ptr<Win32Tree> FTree;
  std::unique_ptr<TMainForm> FForm;
  // The failure display has been posted and has not run yet.
  bool FFailuresPosted = false;
  HHOOK FBusyHook = nullptr;
};
