// Program start: the application object, the main window, the message loop.
#include <QPointer>

#include "application.h"
#include "mainform.h"

int main(int argc, char** argv) {
  TApplication App(argc, argv);
  QPointer<QtMainForm> MainForm = new QtMainForm;
  MainForm->show();
  const int Result = App.exec();
  delete MainForm.data();  // when closing has not already destroyed it
  return Result;
}
