#include "dialog_notices.h"

#include <QMessageBox>

#include "display_text.h"

void DialogNotices::ShowInformation(const std::string& Text) {
  QMessageBox Box(QMessageBox::Information, QStringLiteral("Information"), MessageText(Text), QMessageBox::Ok, FParent);
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}
