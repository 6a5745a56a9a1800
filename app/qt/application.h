// The application object: its notify() is the program's default failure
// display, so a failure in any handler is shown and the program goes on.
#pragma once

#include <QApplication>
#include <functional>
#include <string>

class TApplication : public QApplication {
 public:
  TApplication(int& Argc, char** Argv);

  bool notify(QObject* Receiver, QEvent* Event) override;

  // Runs Show once the event being delivered has been delivered (at once when
  // there is none); a second call before then changes nothing. The form logic
  // ends each handler at its own boundary and shows its failures from here: a
  // failure must not unwind through Qt's frames, which are not exception
  // safe, and a menu it passed through stops triggering its items.
  static void AfterEvent(std::function<void()> Show);

  // Shows Text with the stop icon and OK, titled with the application's name,
  // and returns when the user has closed it.
  static void ShowFailure(const std::string& Text);

 private:
  std::function<void()> FAfterEvent;
  int FDepth = 0;  // events being delivered
};
