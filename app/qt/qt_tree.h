// The setup object's tree contract over the window's QTreeWidget. Each node
// keeps the exact bytes it was given; the display shows them decoded with the
// locale's 8-bit encoding, so odd bytes never change what is read back.
#pragma once

#include "setup/tree.h"

class QTreeWidget;

class QtTree final : public Tree {
 public:
  explicit QtTree(QTreeWidget* View) : FView(View) {}

  void Clear() override;
  Node AddTopLevel(const std::string& Text) override;
  Node AddChild(Node Parent, const std::string& Text) override;
  Node Selected() const override;
  std::string Text(Node N) const override;
  Node Parent(Node N) const override;
  int Level(Node N) const override;

 private:
  QTreeWidget* FView;
};
