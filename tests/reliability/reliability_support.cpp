/*
 * Picks the unprivileged account for child processes and backs the in-memory tree, whose node
 * handles are one-based positions in Items cast to pointers, so no node is ever null and handles
 * stay good while Items grows.
 */
#include "reliability_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace reliability {

std::optional<User> UnprivilegedUser() {
  if (geteuid() != 0) return std::nullopt;
  return User{65534, 65534, {}};  // nobody / nogroup
}

Tree::Node ListTree::Add(const std::string& Text, size_t Parent) {
  Items.push_back({Text, Parent});
  return reinterpret_cast<Node>(static_cast<uintptr_t>(Items.size()));
}

Tree::Node ListTree::AddChild(Node Parent, const std::string& Text) {
  return Add(Text, static_cast<size_t>(reinterpret_cast<uintptr_t>(Parent)));
}

// A null N wraps to the largest index, so at() throws std::out_of_range instead of reading outside
// Items.
std::string ListTree::Text(Node N) const { return Items.at(reinterpret_cast<uintptr_t>(N) - 1).Text; }

Tree::Node ListTree::Parent(Node N) const {
  return reinterpret_cast<Node>(static_cast<uintptr_t>(Items.at(reinterpret_cast<uintptr_t>(N) - 1).Parent));
}

int ListTree::Level(Node N) const { return Items.at(reinterpret_cast<uintptr_t>(N) - 1).Parent ? 1 : 0; }

std::vector<std::string> ListTree::Paths() const {
  std::vector<std::string> Out;
  // Parent 1 means Items[0], hence the minus one.
  for (const Item& I : Items) Out.push_back(I.Parent ? Items[I.Parent - 1].Text + "/" + I.Text : I.Text);
  return Out;
}

}  // namespace reliability
