// The application object: its notify() is the program's default failure
// display, so a failure in any handler is shown and the program goes on.
#pragma once

#include <QApplication>
#include <exception>
#include <string>

class TApplication : public QApplication {
 public:
  TApplication(int& Argc, char** Argv);

  bool notify(QObject* Receiver, QEvent* Event) override;

  // Handlers end at their own boundary and hand their failure on here; it is
  // shown when the event that ran the handler has been delivered. A failure
  // must not unwind through Qt's frames: they are not exception safe, and a
  // menu it passed through stops triggering its items.
  static void HandOn(std::exception_ptr Failure);

  // Shows Message with a full stop appended, stop icon and OK, titled with
  // the application's name, and returns when the user has closed it.
  static void ShowException(const std::string& Message);

 private:
  static void Show(std::exception_ptr Failure);
  std::exception_ptr FHandedOn;
};

// Runs a handler so that a failure it raises goes to the default display.
template <typename Handler>
void RunHandler(Handler&& H) {
  try {
    H();
  } catch (...) {
    TApplication::HandOn(std::current_exception());
  }
}
