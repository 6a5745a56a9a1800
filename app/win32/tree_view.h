// The setup object's tree contract over the window's tree view control TView.
// Each node keeps the exact bytes it was given; the control shows them through
// the ANSI code page, so what is read back never depends on the display.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <deque>
#include <string>

#include "tree.h"

class Win32Tree final : public Tree {
 public:
  // View is a tree view control; the adapter subclasses it for as long as it lives.
  explicit Win32Tree(HWND View);
  ~Win32Tree() override;
  Win32Tree(const Win32Tree&) = delete;
  Win32Tree& operator=(const Win32Tree&) = delete;

  void Clear() override;
  Node AddTopLevel(const std::string& Text) override;
  Node AddChild(Node Parent, const std::string& Text) override;
  Node Selected() const override;
  std::string Text(Node N) const override;
  Node Parent(Node N) const override;
  int Level(Node N) const override;

 private:
  Node Insert(HTREEITEM Parent, const std::string& Text);
  // A fill adds thousands of nodes in one command: the control stops drawing
  // at the first change and draws once when the command has ended.
  void BeginUpdate();
  void EndUpdate();
  static LRESULT CALLBACK SubclassProc(HWND Window, UINT Message, WPARAM W, LPARAM L, UINT_PTR Id, DWORD_PTR Self);

  HWND FView;
  bool FUpdating = false;
  // The bytes of every node, pointed to by its item data; a deque never moves them.
  std::deque<std::string> FTexts;
};
