#include "application.h"

#include <QMessageBox>
#include <exception>
#include <utility>

#include "display_text.h"

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  bool Result = false;
  try {
    Result = QApplication::notify(Receiver, Event);
  } catch (const std::exception& E) {
    // Last resort for a failure that did not stop at a handler's boundary.
    ShowFailure(std::string(E.what()) + ".");
  } catch (...) {
    ShowFailure("Unknown failure.");
  }
  if (FHandedOn) ShowFailure(*std::exchange(FHandedOn, std::nullopt));
  return Result;
}

void TApplication::HandOn(const std::string& Text) {
  auto* App = dynamic_cast<TApplication*>(QCoreApplication::instance());
  // The first failure is shown; a later one from the same event would only
  // stack a second box on it.
  if (App && !App->FHandedOn)
    App->FHandedOn = Text;
  else if (!App)
    ShowFailure(Text);
}

void TApplication::ShowFailure(const std::string& Text) {
  // The application's name is never set, so it is the executable's name.
  QMessageBox Box(QMessageBox::Critical, applicationName(), MessageText(Text), QMessageBox::Ok);
  // A message is shown as it is, never interpreted as markup.
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}
