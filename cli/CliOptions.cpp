#include "cli/CliOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <optional>

#include "addresses/AddressList.h"

const char* const kCliUsage =
    "Usage: batchping-cli [-t MS | --timeout MS] [-f FILE | --file FILE] ADDRESS[+N] "
    "...\n"
    "\n"
    "Pings each address once, in order, over raw ICMP and prints one result\n"
    "line per ping. ADDRESS[+N] adds the address and up to N (0..255) following\n"
    "addresses in its last segment, never past 255.\n"
    "\n"
    "  -t, --timeout MS  time-out per ping in milliseconds (integer, default 1000)\n"
    "  -f, --file FILE   read one item per line ('-' for standard input); blank\n"
    "                    lines and lines starting with '#' are skipped\n"
    "      --help        show this text\n"
    "\n"
    "Exit status: 0 every ping got an echo, 1 some did not, 2 bad usage,\n"
    "3 invalid item (nothing sent), 4 a ping failed, 130/143 stopped by\n"
    "SIGINT/SIGTERM.\n";

namespace {

// The bytes of outside input as they may be shown on a terminal: control
// bytes are written as \xNN.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// An optional sign and decimal digits; the value as the numeric field would
// hold it (the run truncates and clamps it to 32 bits).
std::optional<double> ParseInteger(const std::string& text) {
  const std::size_t digits =
      (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (text.size() == digits) return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return std::strtod(text.c_str(), nullptr);
}

void ReadItems(std::istream& in, const std::string& name, std::vector<CliItem>& items) {
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // CRLF files
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    items.push_back({line, name + ":" + std::to_string(number)});
  }
}

// The form the add command reads: the item's address, its run option and
// count. The invalid-address box becomes a flag.
class ItemForm : public IAddressForm {
 public:
  ItemForm(std::string address, bool run, double count)
      : address_(std::move(address)), run_(run), count_(count) {}
  std::string AddressText() const override { return address_; }
  bool RunOptionChecked() const override { return run_; }
  double CountValue() override { return count_; }
  void SetCountValue(double value) override { count_ = value; }
  void ShowInvalidAddress() override { invalid = true; }
  bool invalid = false;

 private:
  std::string address_;
  bool run_;
  double count_;
};

// "+N" with N a decimal number 0..255 (at most three digits, so no
// overflow); nullopt otherwise.
std::optional<int> ParseRunCount(const std::string& text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 255) return std::nullopt;
  return n;
}

}  // namespace

CliOptions ParseCommandLine(const std::vector<std::string>& args, std::istream& in) {
  CliOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool isTimeout = arg == "-t" || arg == "--timeout";
    const bool isFile = arg == "-f" || arg == "--file";
    if (arg == "--help") {
      options.help = true;
      return options;
    }
    if (isTimeout || isFile) {
      if (i + 1 >= args.size()) throw CliUsageError{"option " + arg + " needs a value"};
      const std::string& value = args[++i];
      if (isTimeout) {
        const std::optional<double> ms = ParseInteger(value);
        if (!ms) throw CliUsageError{"time-out is not an integer: " + Printable(value)};
        options.timeoutMs = *ms;
      } else if (value == "-") {
        ReadItems(in, "-", options.items);
        if (in.bad()) throw CliUsageError{"cannot read standard input"};
      } else {
        std::ifstream file(value);
        if (!file) {
          throw CliUsageError{"cannot read " + Printable(value) + ": " +
                              std::strerror(errno)};
        }
        ReadItems(file, value, options.items);
        // A read error (a directory, say) must not pass for the end of the items.
        if (file.bad()) throw CliUsageError{"cannot read " + Printable(value)};
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw CliUsageError{"unknown option " + Printable(arg)};
    } else {
      options.items.push_back({arg, ""});
    }
  }
  if (options.items.empty()) throw CliUsageError{"no addresses given"};
  return options;
}

std::vector<std::string> BuildAddressList(const std::vector<CliItem>& items,
                                          std::vector<std::string>& addresses) {
  std::vector<std::string> invalid;
  TMemoryList list;
  list.entries = std::move(addresses);
  for (const CliItem& item : items) {
    const std::size_t plus = item.text.find('+');
    const bool run = plus != std::string::npos;
    std::optional<int> count = 0;
    if (run) count = ParseRunCount(item.text.substr(plus + 1));
    ItemForm form(item.text.substr(0, plus), run, count.value_or(0));
    if (count) Button1Click(form, list);
    if (!count || form.invalid) {
      const std::string where = item.origin.empty() ? "" : item.origin + ": ";
      invalid.push_back(where + Printable(item.text) + ": " + kInvalidAddressText);
    }
  }
  addresses = std::move(list.entries);
  return invalid;
}
