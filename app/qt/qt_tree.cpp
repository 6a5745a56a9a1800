#include "qt_tree.h"

#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

// An item that remembers the bytes it was made from.
class ByteItem final : public QTreeWidgetItem {
 public:
  explicit ByteItem(const std::string& Bytes) : QTreeWidgetItem(UserType), FBytes(Bytes) {
    // Invalid sequences decode to replacement characters; only the display sees them.
    setText(0, QString::fromLocal8Bit(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
  }
  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
};

QTreeWidgetItem* ItemOf(Tree::Node N) { return static_cast<QTreeWidgetItem*>(N); }

}  // namespace

void QtTree::Clear() { FView->clear(); }

// The text is set before the item joins the view, so adding a node costs one
// insertion and no change notification.
Tree::Node QtTree::AddTopLevel(const std::string& Text) {
  auto* Item = new ByteItem(Text);
  FView->addTopLevelItem(Item);
  return Item;
}

Tree::Node QtTree::AddChild(Node Parent, const std::string& Text) {
  auto* Item = new ByteItem(Text);
  ItemOf(Parent)->addChild(Item);
  return Item;
}

Tree::Node QtTree::Selected() const { return FView->currentItem(); }

std::string QtTree::Text(Node N) const {
  const QTreeWidgetItem* Item = ItemOf(N);
  // Every node comes from this adapter; anything else falls back to its display text.
  if (Item->type() == QTreeWidgetItem::UserType) return static_cast<const ByteItem*>(Item)->Bytes();
  return Item->text(0).toLocal8Bit().toStdString();
}

Tree::Node QtTree::Parent(Node N) const { return ItemOf(N)->parent(); }

int QtTree::Level(Node N) const {
  int Level = 0;
  for (const QTreeWidgetItem* P = ItemOf(N)->parent(); P; P = P->parent()) ++Level;
  return Level;
}
