/*
 * Joins Qt's dialogs and boxes to file and format rules that work on std::string, converting paths
 * and texts on the way in and out. A failed read or write is shown in an error box before the
 * caller gets nullopt or false.
 */
#include "window/qt/FileCommands.h"

#include <QFileDialog>

#include "addresses/AddressList.h"
#include "window/qt/MessageBoxes.h"
#include "window/behaviour/FormBehaviour.h"

namespace batchping {

namespace {

void ShowFileError(QWidget* owner, const std::string& message) {
  ShowErrorBox(owner, QString::fromStdString(message), QString::fromUtf8(kInvalidAddressCaption));
}

}  // namespace

QString FilterText(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const FileFilter& filter : filters) {
    parts.append(QString::fromStdString(filter.name + " (" + filter.patterns + ")"));
  }
  return parts.join(QStringLiteral(";;"));
}

std::optional<ExportChoice> ChooseExportFile(QWidget* owner, const QString& title) {
  const std::vector<FileFilter> filters = ExportFilters();
  const QString list = FilterText(filters);
  QString chosen;
  const QString path = QFileDialog::getSaveFileName(owner, title, QString(), list, &chosen);
  if (path.isEmpty()) return std::nullopt;
  // Qt hands back the text of the chosen filter, not its position, so the joined list is split
  // again to find it: the second entry gives 1, a text not in the list gives -1.
  const int filter = static_cast<int>(list.split(QStringLiteral(";;")).indexOf(chosen));
  const ExportTarget target = ExportTargetFor(path.toStdString(), filter);
  return ExportChoice{QString::fromStdString(target.path), target.format};
}

bool WriteWholeFile(QWidget* owner, const QString& path, const std::string& text) {
  std::string message;
  // The std::string path selects the overload that fills message, not this function again.
  if (WriteWholeFile(path.toStdString(), text, message)) return true;
  ShowFileError(owner, message);
  return false;
}

std::optional<std::string> ReadItemFile(QWidget* owner, const QString& path) {
  std::string message;
  std::optional<std::string> bytes = ReadItemFile(path.toStdString(), message);
  if (!bytes) ShowFileError(owner, message);
  return bytes;
}

void ShowRefusedItems(QWidget* owner, const TextItemsReport& report, const QString& heading) {
  const std::string text = RefusedItemsText(report, heading.toStdString());
  if (!text.empty()) ShowFileError(owner, text);
}

}  // namespace batchping
