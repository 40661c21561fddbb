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

// The fields of one CSV row (RFC 4180).
std::vector<std::string> CsvFields(std::string_view row) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < row.size() && row[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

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
        const std::vector<std::string> columns = CsvFields(header_);
        for (std::size_t i = 0; i < columns.size(); ++i) {
          if (columns[i] == "outcome") outcomeColumn_ = i;
          if (columns[i] == "probe") probeColumn_ = i;
          if (columns[i] == "position") positionColumn_ = i;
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
      const std::vector<std::string> fields = CsvFields(record_);
      if (fields.size() <= std::max({*outcomeColumn_, *probeColumn_, *positionColumn_})) {
        Refuse();
      }
      SetKey(fields[*outcomeColumn_], WholeNumber(fields[*probeColumn_]),
             WholeNumber(fields[*positionColumn_]));
      return true;
    }
    const nlohmann::json object = nlohmann::json::parse(record_, nullptr, false);
    if (!object.is_object() || !object.contains("outcome") || !object["outcome"].is_string()) {
      Refuse();
    }
    const auto number = [&](const char* name) -> std::optional<std::uint64_t> {
      const auto found = object.find(name);
      if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
      return found->get<std::uint64_t>();
    };
    SetKey(object["outcome"].get<std::string>(), number("probe"), number("position"));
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
