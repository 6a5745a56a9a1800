#include "application.h"

#include <QMessageBox>
#include <utility>

#include "app/form/form_texts.h"
#include "display_text.h"

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  bool Result = false;
  ++FDepth;
  try {
    Result = QApplication::notify(Receiver, Event);
  } catch (...) {
    // Last resort for a failure that did not stop at a handler's boundary.
    ShowFailure(form_text::BoxText(form_text::CurrentFailure()));
  }
  --FDepth;
  if (FAfterEvent) std::exchange(FAfterEvent, nullptr)();
  return Result;
}

void TApplication::AfterEvent(std::function<void()> Show) {
  auto* App = dynamic_cast<TApplication*>(QCoreApplication::instance());
  if (!App || App->FDepth == 0) {
    Show();
  } else if (!App->FAfterEvent) {
    App->FAfterEvent = std::move(Show);
  }
}

void TApplication::ShowFailure(const std::string& Text) {
  // The application's name is never set, so it is the executable's name.
  QMessageBox Box(QMessageBox::Critical, applicationName(), DisplayText(Text), QMessageBox::Ok);
  // A message is shown as it is, never interpreted as markup.
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}
