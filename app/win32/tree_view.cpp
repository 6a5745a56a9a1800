#include "tree_view.h"

#include "display_text.h"
#include "setup/exceptions.h"

// A file of 100,000 entries gives as many nodes, and a tree view control may
// take tens of microseconds to add one (Wine's does). So only the sections
// join the control when the file is opened; a section's entries join when it
// is first expanded, each with its text given once. The nodes themselves,
// with their bytes, live here from the start.

namespace {

Win32Tree::Node NodeOf(LPARAM Data) { return reinterpret_cast<Win32Tree::Node>(Data); }

}  // namespace

Win32Tree::Win32Tree(HWND View) : FView(View) {}

Win32Tree::~Win32Tree() {
  if (FUpdating) {
    KillTimer(FView, reinterpret_cast<UINT_PTR>(this));
    SendMessageW(FView, WM_SETREDRAW, TRUE, 0);
  }
}

void Win32Tree::BeginUpdate() {
  if (FUpdating) return;
  FUpdating = true;
  SendMessageW(FView, WM_SETREDRAW, FALSE, 0);
  // A timer fires only when a message loop (the main one or a dialog's) has
  // nothing else to do, so after the command, also one a failure ended.
  SetTimer(FView, reinterpret_cast<UINT_PTR>(this), 0, EndUpdate);
}

void CALLBACK Win32Tree::EndUpdate(HWND View, UINT, UINT_PTR Self, DWORD) {
  KillTimer(View, Self);
  auto* Tree = reinterpret_cast<Win32Tree*>(Self);
  if (!Tree->FUpdating) return;
  Tree->FUpdating = false;
  SendMessageW(View, WM_SETREDRAW, TRUE, 0);
  RedrawWindow(View, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void Win32Tree::Clear() {
  BeginUpdate();
  TreeView_DeleteAllItems(FView);
  // Only now: deleting the selection may have asked for a node's text.
  FEntries.clear();
}

HTREEITEM Win32Tree::Insert(HTREEITEM Parent, Entry& E) {
  const std::wstring Shown = display::FromAnsi(E.Text);
  TVINSERTSTRUCTW Insert{};
  Insert.hParent = Parent;
  Insert.hInsertAfter = TVI_LAST;
  Insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
  Insert.item.pszText = const_cast<wchar_t*>(Shown.c_str());
  Insert.item.lParam = reinterpret_cast<LPARAM>(&E);
  Insert.item.cChildren = E.Children.empty() ? 0 : 1;
  E.Item = TreeView_InsertItem(FView, &Insert);
  if (!E.Item) throw Exception("The tree view could not add the node \"" + E.Text + "\"");
  return E.Item;
}

Tree::Node Win32Tree::AddTopLevel(const std::string& Text) {
  BeginUpdate();
  Entry& E = FEntries.emplace_back(Text, nullptr);
  try {
    Insert(TVI_ROOT, E);
  } catch (...) {
    FEntries.pop_back();
    throw;
  }
  return &E;
}

Tree::Node Win32Tree::AddChild(Node Parent, const std::string& Text) {
  auto* Section = static_cast<Entry*>(Parent);
  Entry& E = FEntries.emplace_back(Text, Section);
  Section->Children.push_back(&E);
  if (Section->Children.size() == 1 && Section->Item) {
    // The section shows its button from now on.
    BeginUpdate();
    TVITEMW Item{};
    Item.mask = TVIF_CHILDREN;
    Item.hItem = Section->Item;
    Item.cChildren = 1;
    TreeView_SetItem(FView, &Item);
  }
  if (Section->ChildrenShown) {
    BeginUpdate();
    Insert(Section->Item, E);
  }
  return &E;
}

void Win32Tree::ShowChildren(Entry& Section) {
  if (Section.ChildrenShown || !Section.Item) return;
  Section.ChildrenShown = true;
  BeginUpdate();
  for (Entry* Child : Section.Children) Insert(Section.Item, *Child);
}

void Win32Tree::Expanding(HTREEITEM Item) {
  TVITEMW Query{};
  Query.mask = TVIF_PARAM;
  Query.hItem = Item;
  if (TreeView_GetItem(FView, &Query) && Query.lParam) ShowChildren(*reinterpret_cast<Entry*>(Query.lParam));
}

HTREEITEM Win32Tree::ItemOf(Node N) {
  auto* E = static_cast<Entry*>(N);
  if (!E->Item && E->Parent) ShowChildren(*E->Parent);
  return E->Item;
}

Tree::Node Win32Tree::Selected() const {
  TVITEMW Query{};
  Query.mask = TVIF_PARAM;
  Query.hItem = TreeView_GetSelection(FView);
  if (!Query.hItem || !TreeView_GetItem(FView, &Query)) return nullptr;
  return NodeOf(Query.lParam);
}

std::string Win32Tree::Text(Node N) const { return static_cast<const Entry*>(N)->Text; }

Tree::Node Win32Tree::Parent(Node N) const { return static_cast<const Entry*>(N)->Parent; }

int Win32Tree::Level(Node N) const {
  int Level = 0;
  for (const Entry* P = static_cast<const Entry*>(N)->Parent; P; P = P->Parent) ++Level;
  return Level;
}
