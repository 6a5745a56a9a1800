// The application object: its notify() is the program's default failure
// display, so a failure in any handler is shown and the program goes on.
#pragma once

#include <QApplication>
#include <optional>
#include <string>

class TApplication : public QApplication {
 public:
  TApplication(int& Argc, char** Argv);

  bool notify(QObject* Receiver, QEvent* Event) override;

  // The form logic ends each handler at its own boundary and hands the
  // failure's text (its message with the full stop) on here; it is shown
  // when the event that ran the handler has been delivered. A failure must
  // not unwind through Qt's frames: they are not exception safe, and a menu
  // it passed through stops triggering its items.
  static void HandOn(const std::string& Text);

  // Shows Text with the stop icon and OK, titled with the application's name,
  // and returns when the user has closed it.
  static void ShowFailure(const std::string& Text);

 private:
  std::optional<std::string> FHandedOn;
};
