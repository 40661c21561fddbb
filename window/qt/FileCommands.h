// What the window's file commands share: the save dialog of an export and
// the form its name picks, writing a whole file, reading an item file, and
// the box that lists the items a paste, import or load refused. The texts
// and rules are the form behaviour's; these show them in Qt's boxes.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "addresses/AddressItem.h"
#include "run/ResultFormat.h"
#include "window/behaviour/FileAccess.h"
#include "window/behaviour/FormFace.h"

class QWidget;

namespace batchping {

struct ExportChoice {
  QString path;
  OutputFormat format = OutputFormat::Text;
};

// A dialog's filter list ("文本文件 (*.txt);;所有文件 (*)").
QString FilterText(const std::vector<FileFilter>& filters);

// Asks for the file of an export: the suffix typed decides the form;
// without one, the filter chosen does, and its suffix is added. nullopt
// when the dialog was cancelled.
std::optional<ExportChoice> ChooseExportFile(QWidget* owner, const QString& title);

// Writes text to path as a whole (the old file stays until the new one is
// complete); false after showing why not in a box.
bool WriteWholeFile(QWidget* owner, const QString& path, const std::string& text);

// The bytes of an item file; nullopt after showing why not in a box.
std::optional<std::string> ReadItemFile(QWidget* owner, const QString& path);

// Shows the items refused, if any, under heading ("以下条目无效，未添加："):
// each with its line and fault, and how many more there were.
void ShowRefusedItems(QWidget* owner, const TextItemsReport& report, const QString& heading);

}  // namespace batchping
