// What the setup object tells the user itself: only the engine test's success.
#pragma once

#include <string>

class UserNotices {
 public:
  virtual ~UserNotices() = default;
  // Shows an information message and returns when the user has seen it.
  virtual void ShowInformation(const std::string& Text) = 0;
};
