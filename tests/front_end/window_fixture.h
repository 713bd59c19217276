// Helpers of the window's Qt tests: the log's entries, the debug output, package files and a
// package dialog that answers without showing.
#pragma once

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "front_end/main_window.h"
#include "front_end/main_window_form.h"

// The log pane's lines: an entry with line feeds shows as several.
inline QStringList log_lines(const MainWindow& window) {
  QStringList lines;
  const QTextDocument* document = window.ui->textEdit->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
    lines << block.text();
  return lines;
}

// The lines that these log entries show as.
inline QStringList as_lines(const QStringList& entries) {
  QStringList lines;
  for (const QString& entry : entries) lines << entry.split(QLatin1Char('\n'));
  return lines;
}

// The entries appended after the first `from`.
inline QStringList log_after(const MainWindow& window, int from) {
  return log_lines(window).mid(from);
}

// Collects what goes to the debug output while it lives.
class DebugCapture {
 public:
  DebugCapture() {
    current() = this;
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtDebugMsg && current() != nullptr) current()->lines << text;
    });
  }
  ~DebugCapture() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  QStringList lines;

 private:
  static DebugCapture*& current() {
    static DebugCapture* capture = nullptr;
    return capture;
  }
  QtMessageHandler previous_;
};

// How many connections lead from sender to the window slot with this signature, as
// dumpObjectInfo() lists them.
inline int connections_to(const QObject* sender, const char* slot_signature) {
  DebugCapture capture;
  sender->dumpObjectInfo();
  const QString wanted = QStringLiteral("--> MainWindow::MainWindow ") + slot_signature;
  return int(std::count_if(capture.lines.begin(), capture.lines.end(),
                           [&](const QString& line) { return line.trimmed() == wanted; }));
}

// A file of the given bytes in dir; returns its path.
inline QString write_package(const QTemporaryDir& dir, const QString& name,
                             const std::vector<uint8_t>& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  return path;
}

// Makes the window's package dialog return path (empty: cancelled) without showing.
inline void answer_dialog_with(MainWindow& window, const QString& path) {
  window.package_dialog = [path](QWidget*) { return path; };
}

// Opens the package at path through the open button, as a user would.
inline void open_package(MainWindow& window, const QString& path) {
  answer_dialog_with(window, path);
  window.ui->pushButton_openfile->click();
}
