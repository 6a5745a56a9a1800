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

// The file system's own bytes for a name a file dialog returned, and back.
inline std::string FileNameBytes(const QString& Name) { return QFile::encodeName(Name).toStdString(); }
inline QString FileNameText(const std::string& Bytes) {
  return QFile::decodeName(QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
}
