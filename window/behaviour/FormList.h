// The two list boxes of the form as its behaviour fills and reads them: the
// address list and the result list, whose lines keep the record each was
// made from (for the exports).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "addresses/ListControl.h"
#include "run/FastRun.h"
#include "run/ResultFormat.h"

namespace batchping {

class FormList : public ListControl {
 public:
  // The most entries the list takes (Capacity).
  virtual void SetCapacity(int capacity) = 0;
  // Appends many entries in one step.
  virtual void AppendMany(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) Append(text);
  }
  // Appends a result line with the record it stands for.
  virtual void AppendLine(const std::string& text, const ListedOutcome& result) = 0;
  virtual void AppendLines(const std::vector<FastLine>& lines) {
    for (const FastLine& line : lines) AppendLine(line.text, line.result);
  }
  // The record of a result line: the one it was appended with, or, for a
  // line appended as bare text, RecordOfBareLine; nullopt past the end.
  virtual std::optional<ListedOutcome> Record(int index) const = 0;
};

}  // namespace batchping
