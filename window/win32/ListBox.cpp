/*
 * Drives a Win32 list box through messages and keeps in records_ one optional outcome per item, at
 * the item's index. Every method that adds or removes strings changes both, so the two stay in
 * step. This relies on new strings going to the end, so the box must not have the sorting style.
 */
#include "window/win32/ListBox.h"

#include "run/ResultLine.h"
#include "window/win32/Text.h"

namespace batchping {

// Holds back drawing while many items are added. Turning it on again does not repaint what changed
// meanwhile, hence the InvalidateRect.
class TListBox::Batch {
 public:
  explicit Batch(HWND list) : list_(list) { SendMessageW(list_, WM_SETREDRAW, FALSE, 0); }
  ~Batch() {
    SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list_, nullptr, TRUE);
  }

 private:
  HWND list_;
};

int TListBox::Count() const { return static_cast<int>(SendMessageW(list_, LB_GETCOUNT, 0, 0)); }

std::string TListBox::At(int index) const {
  const LRESULT length = SendMessageW(list_, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return {};
  // The length leaves out the terminating null, so one more character is allotted. It may also
  // exceed the real length, so the text is cut to what was copied.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got = SendMessageW(list_, LB_GETTEXT, static_cast<WPARAM>(index),
                                   reinterpret_cast<LPARAM>(text.data()));
  text.resize(got == LB_ERR ? 0 : static_cast<std::size_t>(got));
  return Utf8(text);
}

void TListBox::Append(const std::string& text) {
  SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
  // An empty record keeps the later indexes aligned.
  records_.emplace_back();
}

void TListBox::AppendLine(const std::string& text, const ListedOutcome& result) {
  SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
  records_.emplace_back(result);
}

void TListBox::AppendMany(const std::vector<std::string>& texts) {
  const Batch batch(list_);
  // Reserves memory ahead, 32 bytes a text: 100 texts ask for 3200.
  SendMessageW(list_, LB_INITSTORAGE, texts.size(), texts.size() * 32);
  for (const std::string& text : texts) Append(text);
}

void TListBox::AppendLines(const std::vector<FastLine>& lines) {
  const Batch batch(list_);
  for (const FastLine& line : lines) AppendLine(line.text, line.result);
}

void TListBox::DeleteAt(int index) {
  if (index < 0 || index >= Count()) return;
  SendMessageW(list_, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
  records_.erase(records_.begin() + index);
}

void TListBox::Clear() {
  SendMessageW(list_, LB_RESETCONTENT, 0, 0);
  records_.clear();
}

int TListBox::SelectedIndex() const {
  const LRESULT selected = SendMessageW(list_, LB_GETCURSEL, 0, 0);
  return selected == LB_ERR ? -1 : static_cast<int>(selected);
}

void TListBox::SetSelectedIndex(int index) {
  // LB_SETCURSEL scrolls the item into view; -1 clears the selection.
  SendMessageW(list_, LB_SETCURSEL,
               index >= 0 && index < Count() ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1),
               0);
}

std::optional<ListedOutcome> TListBox::Record(int index) const {
  if (index < 0 || index >= Count()) return std::nullopt;
  // Items added without an outcome have it read from their text.
  if (const auto& kept = records_[static_cast<std::size_t>(index)]) return kept;
  return RecordOfBareLine(At(index));
}

}  // namespace batchping
