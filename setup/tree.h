// The tree view the setup object fills: two levels, sections and entries.
#pragma once

#include <string>

class Tree {
 public:
  using Node = void*;  // opaque; nullptr is "no node"

  virtual ~Tree() = default;
  virtual void Clear() = 0;
  virtual Node AddTopLevel(const std::string& Text) = 0;
  virtual Node AddChild(Node Parent, const std::string& Text) = 0;
  virtual Node Selected() const = 0;
  // The node's text as it was given, byte for byte.
  virtual std::string Text(Node N) const = 0;
  virtual Node Parent(Node N) const = 0;
  virtual int Level(Node N) const = 0;  // 0 for sections, 1 for entries
};
