// The setup object's tree contract over the window's tree view control TView.
// Each node keeps the exact bytes it was given; the control shows them through
// the ANSI code page, so what is read back never depends on the display.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <deque>
#include <string>
#include <vector>

#include "setup/tree.h"

class Win32Tree final : public Tree {
 public:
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

  // The window passes on the control's TVN_ITEMEXPANDING: a section's
  // entries join the control when it is first expanded.
  void Expanding(HTREEITEM Item);
  // The control's item of a node, its section's entries joining first if need be.
  HTREEITEM ItemOf(Node N);

 private:
  struct Entry {
    Entry(const std::string& Bytes, Entry* Section) : Text(Bytes), Parent(Section) {}
    std::string Text;  // the bytes as given
    Entry* Parent;
    HTREEITEM Item = nullptr;  // none while its section was never expanded
    std::vector<Entry*> Children;
    bool ChildrenShown = false;
  };

  HTREEITEM Insert(HTREEITEM Parent, Entry& E);
  void ShowChildren(Entry& Section);
  // A fill adds thousands of nodes in one command: the control stops drawing
  // at the first change and draws once when the command has ended.
  void BeginUpdate();
  static void CALLBACK EndUpdate(HWND View, UINT, UINT_PTR Self, DWORD);

  HWND FView;
  bool FUpdating = false;
  // Every node; a deque never moves them, so item data can point to them.
  std::deque<Entry> FEntries;
};
