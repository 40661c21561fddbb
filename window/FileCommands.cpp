/*
 * Carries text between the window and files on disk: a dialog yields an export path and format,
 * finished text is written out, and an item file is read in whole. Failures to open, read or write
 * end in an error box over the owner and a false or empty result, so callers need only stop.
 * Refused items from a parsed text are shown in the same kind of box.
 */
#include "window/FileCommands.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include "addresses/AddressList.h"
#include "window/MessageBoxes.h"

namespace batchping {

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

std::optional<ExportChoice> ChooseExportFile(QWidget* owner, const QString& title) {
  const QString text = Text("文本文件 (*.txt)"), csv = Text("CSV 文件 (*.csv)"),
                jsonl = Text("JSON Lines 文件 (*.jsonl)");
  QString chosen;
  ExportChoice choice;
  choice.path = QFileDialog::getSaveFileName(
      owner, title, QString(), text + QStringLiteral(";;") + csv + QStringLiteral(";;") + jsonl,
      &chosen);
  if (choice.path.isEmpty()) return std::nullopt;
  // A typed suffix outranks the chosen filter: "a.csv" under the JSON Lines filter is CSV. Without
  // one the filter decides, so "results" under the CSV filter becomes "results.csv".
  const QString suffix = QFileInfo(choice.path).suffix().toLower();
  if (suffix == QStringLiteral("csv") || (suffix.isEmpty() && chosen == csv)) {
    choice.format = OutputFormat::Csv;
  } else if (suffix == QStringLiteral("jsonl") || (suffix.isEmpty() && chosen == jsonl)) {
    choice.format = OutputFormat::JsonLines;
  }
  if (suffix.isEmpty()) {
    choice.path += choice.format == OutputFormat::Csv         ? QStringLiteral(".csv")
                   : choice.format == OutputFormat::JsonLines ? QStringLiteral(".jsonl")
                                                              : QStringLiteral(".txt");
  }
  return choice;
}

bool WriteWholeFile(QWidget* owner, const QString& path, const std::string& text) {
  QSaveFile file(path);
  // QSaveFile replaces the target only at commit, so a failed or short write leaves an existing
  // file as it was.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit()) {
    ShowErrorBox(owner, Text("无法写入 %1：%2").arg(path, file.errorString()),
                 Text(kInvalidAddressCaption));
    return false;
  }
  return true;
}

std::optional<std::string> ReadItemFile(QWidget* owner, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ShowErrorBox(owner, Text("无法读取 %1：%2").arg(path, file.errorString()),
                 Text(kInvalidAddressCaption));
    return std::nullopt;
  }
  // Checked before readAll so that an oversized file is never loaded; one of exactly the limit
  // passes.
  if (file.size() > kMaxItemFileBytes) {
    ShowErrorBox(owner,
                 Text("无法读取 %1：文件超过%2 MB").arg(path).arg(kMaxItemFileBytes >> 20),
                 Text(kInvalidAddressCaption));
    return std::nullopt;
  }
  return file.readAll().toStdString();
}

void ShowRefusedItems(QWidget* owner, const TextItemsReport& report, const QString& heading) {
  if (report.refusedCount == 0) return;
  QString message = heading;
  for (const RefusedItem& item : report.refused) {
    // The item's text and fault go in through one arg call, so a "%3" inside the item stays
    // literal.
    message += Text("\n第%1行：%2：%3")
                   .arg(item.line)
                   .arg(QString::fromStdString(item.shown), Text(ItemFaultText(item.fault)));
  }
  // With 10 refused and 3 listed, the last line counts the other 7.
  if (report.refusedCount > report.refused.size()) {
    message += Text("\n……另有%1个无效条目").arg(report.refusedCount - report.refused.size());
  }
  ShowErrorBox(owner, message, Text(kInvalidAddressCaption));
}

}  // namespace batchping
