// Turning the program's byte texts into Qt strings for display, and chosen
// file names into the bytes the setup object works with.
#pragma once

#include <QFile>
#include <QString>
#include <string>

// Bytes in the locale's 8-bit encoding; invalid sequences show as replacement
// characters and never reach anything but the screen.
inline QString DisplayText(const std::string& Bytes) {
  return QString::fromLocal8Bit(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

// A message text for a message box. The system's texts break lines with LF CR,
// which a message box would show as two breaks with an empty line between:
// each pair becomes one line break, and a pair that ends the text (as the
// engine's texts do) none, so no blank line trails it. Nothing else changes; a
// lone LF or CR still breaks the line.
inline QString MessageText(const std::string& Message) {
  std::string Shown;
  Shown.reserve(Message.size());
  for (size_t I = 0; I < Message.size(); ++I) {
    if (Message[I] == '\n' && I + 1 < Message.size() && Message[I + 1] == '\r') {
      if (I + 2 < Message.size()) Shown += '\n';
      ++I;
    } else {
      Shown += Message[I];
    }
  }
  return DisplayText(Shown);
}

// The file system's own bytes for a name a file dialog returned, and back.
inline std::string FileNameBytes(const QString& Name) { return QFile::encodeName(Name).toStdString(); }
inline QString FileNameText(const std::string& Bytes) {
  return QFile::decodeName(QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
}
