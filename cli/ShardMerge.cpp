#include "cli/ShardMerge.h"

#include <cerrno>
#include <compare>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string_view>

#include "addresses/ShownText.h"
#include "cli/Catalogue.h"
#include "cli/CliOptions.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "run/ResultFormat.h"

namespace batchping {
namespace {

// Where a record stands in a single run's output.
struct Key {
  int phase = 0;  // 0: the probes and invalid items; 1: the summaries
  std::uint64_t probe = 0;
  std::uint64_t position = 0;
  int rank = 0;  // an invalid item (0) before the address at its position (1)

  auto operator<=>(const Key&) const = default;
};

class MergeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The fields of one CSV row (RFC 4180) as they stand in it, quotes and
// all: views into the row, no copies (a merge reads millions of rows).
void CsvSpans(std::string_view row, std::vector<std::string_view>& spans) {
  spans.clear();
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '"') {
      quoted = !quoted;  // a doubled quote inside turns it off and on again
    } else if (row[i] == ',' && !quoted) {
      spans.push_back(row.substr(start, i - start));
      start = i + 1;
    }
  }
  spans.push_back(row.substr(start));
}

// A field's text: its quotes taken away, a doubled quote inside them one.
std::string CsvText(std::string_view span) {
  std::string text;
  bool quoted = false;
  for (std::size_t i = 0; i < span.size(); ++i) {
    const char c = span[i];
    if (c != '"') {
      text += c;
    } else if (quoted && i + 1 < span.size() && span[i + 1] == '"') {
      text += '"';
      ++i;
    } else {
      quoted = !quoted;
    }
  }
  return text;
}

// The fields of a record the merge orders by: the outcome when it is a
// string, the probe and the position when they are whole numbers, each as
// the object's last key of that name holds it at its top level. Reads the
// whole record, so what is no JSON is refused as before; builds nothing of
// it.
class KeyFields : public nlohmann::json::json_sax_t {
 public:
  std::optional<std::string> outcome;
  std::optional<std::uint64_t> probe, position;

  // False when the text is not one JSON object.
  bool Read(const std::string& text) {
    outcome.reset();
    probe.reset();
    position.reset();
    depth_ = 0;
    object_ = false;
    field_ = Field::None;
    return nlohmann::json::sax_parse(text, this) && object_;
  }

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t value) override {
    if (depth_ == 1 && field_ == Field::Probe) probe = value;
    if (depth_ == 1 && field_ == Field::Position) position = value;
    return Value();
  }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t& value) override {
    if (depth_ == 1 && field_ == Field::Outcome) outcome = std::move(value);
    return Value();
  }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object_ = true;
    return Open();
  }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    // A key given again: its last value counts.
    field_ = name == "outcome"    ? Field::Outcome
             : name == "probe"    ? Field::Probe
             : name == "position" ? Field::Position
                                  : Field::None;
    if (field_ == Field::Outcome) outcome.reset();
    if (field_ == Field::Probe) probe.reset();
    if (field_ == Field::Position) position.reset();
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Field { None, Outcome, Probe, Position };

  bool Value() {
    if (depth_ == 1) field_ = Field::None;
    return true;
  }
  bool Open() {
    Value();
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool object_ = false;
  Field field_ = Field::None;
};

bool OpenQuote(std::string_view row) {
  std::size_t quotes = 0;
  for (char c : row) quotes += c == '"';
  return quotes % 2 != 0;
}

// One shard's output, read a record at a time.
class Part {
 public:
  explicit Part(const std::string& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) {
      throw MergeError(Fill(Tr("cannot read {1}: {2}"),
                            {ShownText(path), std::strerror(errno)}));
    }
  }

  // The CSV header when the part is CSV; read before the first record.
  const std::string& Header() const { return header_; }
  bool Csv() const { return csv_; }

  // Reads the next record; false at the end.
  bool Advance() {
    if (!ReadLine(record_)) return false;
    if (first_) {
      first_ = false;
      csv_ = !record_.starts_with("{");
      if (csv_) {
        header_ = record_;
        CsvSpans(header_, spans_);
        for (std::size_t i = 0; i < spans_.size(); ++i) {
          const std::string column = CsvText(spans_[i]);
          if (column == "outcome") outcomeColumn_ = i;
          if (column == "probe") probeColumn_ = i;
          if (column == "position") positionColumn_ = i;
        }
        if (!outcomeColumn_ || !probeColumn_ || !positionColumn_) Refuse();
        return Advance();
      }
    }
    if (csv_) {
      while (OpenQuote(record_)) {  // a field with a line break in it
        std::string more;
        if (!ReadLine(more)) Refuse();
        record_ += "\n" + more;
      }
      CsvSpans(record_, spans_);
      if (spans_.size() <= std::max({*outcomeColumn_, *probeColumn_, *positionColumn_})) {
        Refuse();
      }
      SetKey(CsvText(spans_[*outcomeColumn_]), WholeNumber(CsvText(spans_[*probeColumn_])),
             WholeNumber(CsvText(spans_[*positionColumn_])));
      return true;
    }
    if (!fields_.Read(record_) || !fields_.outcome) Refuse();
    SetKey(*fields_.outcome, fields_.probe, fields_.position);
    return true;
  }

  const std::string& Record() const { return record_; }
  const Key& CurrentKey() const { return key_; }

 private:
  bool ReadLine(std::string& line) {
    if (!std::getline(in_, line)) {
      if (in_.bad()) Refuse();
      return false;
    }
    ++line_;
    if (line.ends_with('\r')) line.pop_back();
    return true;
  }

  void SetKey(std::string_view outcome, std::optional<std::uint64_t> probe,
              std::optional<std::uint64_t> position) {
    if (outcome == "interval") return;  // stays after the record before it
    if (!position) Refuse();
    if (outcome == "summary") {
      key_ = {1, 0, *position, 1};
    } else if (outcome == "invalid") {
      key_ = {0, 0, *position, 0};
    } else {
      if (!probe) Refuse();
      key_ = {0, *probe, *position, 1};
    }
  }

  [[noreturn]] void Refuse() const {
    throw MergeError(Fill(Tr("{1}:{2}: not a JSON Lines or CSV record of batchping-cli "
                             "with its position"),
                          {ShownText(path_), std::to_string(line_)}));
  }

  std::string path_;
  std::ifstream in_;
  std::uint64_t line_ = 0;
  bool first_ = true;
  bool csv_ = false;
  std::string header_;
  std::optional<std::size_t> outcomeColumn_, probeColumn_, positionColumn_;
  std::string record_;
  Key key_;
  // Kept from record to record.
  std::vector<std::string_view> spans_;
  KeyFields fields_;
};

}  // namespace

int RunMerge(const std::vector<std::string>& files) {
  LineBuffer out(kStandardOutput);
  try {
    std::vector<std::unique_ptr<Part>> parts;
    // The part with the least key first; among equal keys the earlier file.
    const auto later = [&](std::size_t a, std::size_t b) {
      const auto order = parts[a]->CurrentKey() <=> parts[b]->CurrentKey();
      return order != 0 ? order > 0 : a > b;
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> next(later);
    std::optional<bool> csv;
    for (const std::string& file : files) {
      parts.push_back(std::make_unique<Part>(file));
      Part& part = *parts.back();
      const bool any = part.Advance();
      if (!any && part.Header().empty()) continue;  // an empty shard's JSON Lines
      if (csv && *csv != part.Csv()) {
        throw MergeError(Fill(Tr("{1}: not of the same form as {2}"),
                              {ShownText(file), ShownText(files.front())}));
      }
      if (!csv && part.Csv()) out.Add(part.Header());
      csv = part.Csv();
      if (any) next.push(parts.size() - 1);
    }
    while (!next.empty()) {
      const std::size_t at = next.top();
      next.pop();
      out.Add(parts[at]->Record());
      if (parts[at]->Advance()) next.push(at);
    }
    out.Flush();
  } catch (const MergeError& e) {
    try {
      out.Flush();
    } catch (const OutputError&) {
    }
    WriteAll(kStandardError, std::string("batchping-cli: ") + e.what() + "\n");
    return kBadUsage;
  } catch (const OutputError& e) {
    return OutputFailed(e.error);
  }
  return kAllEchoed;
}

}  // namespace batchping
