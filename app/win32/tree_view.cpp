#include "tree_view.h"

#include <commctrl.h>

#include "display_text.h"
#include "exceptions.h"

namespace {

// Posted to the control itself once a run of changes has begun.
constexpr UINT WM_END_UPDATE = WM_APP + 1;
constexpr UINT_PTR SubclassId = 1;

HTREEITEM ItemOf(Tree::Node N) { return static_cast<HTREEITEM>(N); }

}  // namespace

Win32Tree::Win32Tree(HWND View) : FView(View) {
  SetWindowSubclass(FView, SubclassProc, SubclassId, reinterpret_cast<DWORD_PTR>(this));
}

Win32Tree::~Win32Tree() {
  RemoveWindowSubclass(FView, SubclassProc, SubclassId);
  if (FUpdating) SendMessageW(FView, WM_SETREDRAW, TRUE, 0);
}

LRESULT CALLBACK Win32Tree::SubclassProc(HWND Window, UINT Message, WPARAM W, LPARAM L, UINT_PTR, DWORD_PTR Self) {
  if (Message == WM_END_UPDATE) {
    reinterpret_cast<Win32Tree*>(Self)->EndUpdate();
    return 0;
  }
  return DefSubclassProc(Window, Message, W, L);
}

void Win32Tree::BeginUpdate() {
  if (FUpdating) return;
  FUpdating = true;
  SendMessageW(FView, WM_SETREDRAW, FALSE, 0);
  // Handled when the command returns to a message loop (the main one or a
  // dialog's), so a failure in the middle of a fill still ends the run.
  PostMessageW(FView, WM_END_UPDATE, 0, 0);
}

void Win32Tree::EndUpdate() {
  if (!FUpdating) return;
  FUpdating = false;
  SendMessageW(FView, WM_SETREDRAW, TRUE, 0);
  RedrawWindow(FView, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void Win32Tree::Clear() {
  BeginUpdate();
  TreeView_DeleteAllItems(FView);
  // Only now: deleting the selection may have asked for a node's text.
  FTexts.clear();
}

Tree::Node Win32Tree::Insert(HTREEITEM Parent, const std::string& Text) {
  BeginUpdate();
  FTexts.push_back(Text);
  // The display text is given once, at insertion; the control keeps its copy.
  std::wstring Shown = display::FromAnsi(Text);
  TVINSERTSTRUCTW Insert{};
  Insert.hParent = Parent;
  Insert.hInsertAfter = TVI_LAST;
  Insert.item.mask = TVIF_TEXT | TVIF_PARAM;
  Insert.item.pszText = Shown.data();
  Insert.item.lParam = reinterpret_cast<LPARAM>(&FTexts.back());
  const HTREEITEM Item = TreeView_InsertItem(FView, &Insert);
  if (!Item) {
    FTexts.pop_back();
    throw Exception("The tree view could not add the node \"" + Text + "\"");
  }
  return Item;
}

Tree::Node Win32Tree::AddTopLevel(const std::string& Text) { return Insert(TVI_ROOT, Text); }

Tree::Node Win32Tree::AddChild(Node Parent, const std::string& Text) { return Insert(ItemOf(Parent), Text); }

Tree::Node Win32Tree::Selected() const { return TreeView_GetSelection(FView); }

std::string Win32Tree::Text(Node N) const {
  TVITEMW Item{};
  Item.mask = TVIF_PARAM;
  Item.hItem = ItemOf(N);
  if (!TreeView_GetItem(FView, &Item) || Item.lParam == 0) return std::string();
  return *reinterpret_cast<const std::string*>(Item.lParam);
}

Tree::Node Win32Tree::Parent(Node N) const { return TreeView_GetParent(FView, ItemOf(N)); }

int Win32Tree::Level(Node N) const {
  int Level = 0;
  for (HTREEITEM P = TreeView_GetParent(FView, ItemOf(N)); P; P = TreeView_GetParent(FView, P)) ++Level;
  return Level;
}
