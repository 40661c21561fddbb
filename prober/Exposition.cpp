/*
 * Builds metrics text in the Prometheus exposition format and compresses text as a gzip stream.
 * ExpositionWriter gathers lines in one buffer and, when it has a spill function, hands the buffer
 * on once it is large enough; Flush passes on what remains. GzipStream runs its input through one
 * zlib stream and gives the compressed pieces to its own output function. AcceptsGzip reads from
 * an Accept-Encoding value whether the client takes that coding.
 */
#include "prober/Exposition.h"

#include <zlib.h>

#include <charconv>
#include <cmath>

namespace batchping {

// Backslash, double quote and newline would end or break a quoted label value, so they are
// escaped; all other bytes pass unchanged.
std::string EscapeLabelValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\n':
        escaped += "\\n";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string LabelPair(std::string_view name, std::string_view value) {
  std::string pair(name);
  pair += "=\"";
  pair += EscapeLabelValue(value);
  pair += '"';
  return pair;
}

std::string FormatNumber(double value) {
  // to_chars would write "nan" and "inf", while the format spells them NaN, +Inf and -Inf.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same double: 0.1
  // stays "0.1". The longest such text fits in the 32 characters.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

void ExpositionWriter::Family(std::string_view name, std::string_view type,
                              std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  out_ += help;
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

void ExpositionWriter::Flush() {
  // Without a spill function the text simply stays in the buffer.
  if (spill_ && !out_.empty()) {
    spill_(out_);
    out_.clear();
  }
}

void ExpositionWriter::Spilled() {
  // Checked after a sample's newline, so a piece handed on from here ends with a complete line.
  if (spill_ && out_.size() >= kSpillBytes) Flush();
}

void ExpositionWriter::Head(std::string_view name, std::string_view labels,
                            std::string_view extra) {
  out_ += name;
  if (!labels.empty() || !extra.empty()) {
    out_ += '{';
    out_ += labels;
    // The comma is written only between two non-empty parts; with both empty, the braces are left
    // out too.
    if (!labels.empty() && !extra.empty()) out_ += ',';
    out_ += extra;
    out_ += '}';
  }
  out_ += ' ';
}

void ExpositionWriter::Sample(std::string_view name, std::string_view labels,
                              std::uint64_t value, std::string_view extra) {
  Head(name, labels, extra);
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  out_ += '\n';
  Spilled();
}

void ExpositionWriter::Sample(std::string_view name, std::string_view labels, double value,
                              std::string_view extra) {
  Head(name, labels, extra);
  out_ += FormatNumber(value);
  out_ += '\n';
  Spilled();
}

bool AcceptsGzip(std::string_view header) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    // The rest of the list is cut off before the item is judged, so that the continue below always
    // moves on.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const std::size_t semicolon = item.find(';');
    std::string_view coding = item.substr(0, semicolon);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    // The first item naming gzip or * decides: "br, gzip;q=0.5" gives true, "gzip;q=0" false.
    if (coding != "gzip" && coding != "*") continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view parameter = item.substr(semicolon + 1);
    while (!parameter.empty() && parameter.front() == ' ') parameter.remove_prefix(1);
    if (!parameter.starts_with("q=")) return true;
    parameter.remove_prefix(2);
    // Stays 1 when no number can be read after "q=", which counts as acceptance.
    double q = 1;
    std::from_chars(parameter.data(), parameter.data() + parameter.size(), q);
    return q > 0;
  }
  return false;
}

struct GzipStream::State {
  z_stream stream{};
  bool open = false;
};

GzipStream::GzipStream(std::function<void(std::string_view)> out)
    : state_(std::make_unique<State>()), out_(std::move(out)) {
  // 15 window bits, +16 for a gzip header and trailer; level 1, the fast one.
  state_->open =
      deflateInit2(&state_->stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipStream::~GzipStream() {
  // Only a stream that deflateInit2 opened may be ended. This frees zlib's memory but writes
  // nothing, so Finish must come first.
  if (state_->open) deflateEnd(&state_->stream);
}

void GzipStream::Add(std::string_view text) { Deflate(text, Z_NO_FLUSH); }

// Writes out what zlib still holds and the gzip trailer; to be called after the last Add.
void GzipStream::Finish() { Deflate({}, Z_FINISH); }

void GzipStream::Deflate(std::string_view text, int flush) {
  if (!state_->open) return;
  z_stream& z = state_->stream;
  // zlib's input pointer is not const by default, but deflate does not write through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  char buffer[64 * 1024];
  int result = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = deflate(&z, flush);
    const std::size_t made = sizeof buffer - z.avail_out;
    // zlib may keep input back without producing anything, so empty pieces are not passed on.
    if (made > 0) out_(std::string_view(buffer, made));
  } while (result == Z_OK && (z.avail_in > 0 || z.avail_out == 0 || flush == Z_FINISH));
}

}  // namespace batchping
