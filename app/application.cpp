#include "application.h"

#include <QMessageBox>
#include <utility>

#include "display_text.h"

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  bool Result = false;
  try {
    Result = QApplication::notify(Receiver, Event);
  } catch (...) {
    // Last resort for a failure that did not stop at a handler's boundary.
    Show(std::current_exception());
  }
  if (FHandedOn) Show(std::exchange(FHandedOn, nullptr));
  return Result;
}

void TApplication::HandOn(std::exception_ptr Failure) {
  auto* App = dynamic_cast<TApplication*>(QCoreApplication::instance());
  // The first failure is shown; a later one from the same event would only
  // stack a second box on it.
  if (App && !App->FHandedOn)
    App->FHandedOn = std::move(Failure);
  else if (!App)
    Show(std::move(Failure));
}

void TApplication::Show(std::exception_ptr Failure) {
  try {
    std::rethrow_exception(std::move(Failure));
  } catch (const std::exception& E) {
    ShowException(E.what());
  } catch (...) {
    ShowException("Unknown failure");
  }
}

void TApplication::ShowException(const std::string& Message) {
  // The application's name is never set, so it is the executable's name.
  QMessageBox Box(QMessageBox::Critical, applicationName(), MessageText(Message + "."), QMessageBox::Ok);
  // A message is shown as it is, never interpreted as markup.
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}
