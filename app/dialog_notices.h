// The setup object's user notices in the window: a modal information dialog.
#pragma once

#include "notices.h"

class QWidget;

class DialogNotices final : public UserNotices {
 public:
  explicit DialogNotices(QWidget* Parent) : FParent(Parent) {}
  // Title "Information", information icon, a single OK; returns when closed.
  void ShowInformation(const std::string& Text) override;

 private:
  QWidget* FParent;
};
