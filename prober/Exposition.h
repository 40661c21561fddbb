// Prometheus' text exposition format (version 0.0.4), written straight into
// one string: a scrape of 10,000 targets is some 230,000 samples, so
// numbers are written with std::to_chars and the label text of each series
// is formed once, when the series is made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace batchping {

inline constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// A label value with \, " and newlines escaped.
std::string EscapeLabelValue(std::string_view value);
// name="value" (escaped).
std::string LabelPair(std::string_view name, std::string_view value);
// The shortest text that reads back as value; "+Inf", "-Inf", "NaN".
std::string FormatNumber(double value);

class ExpositionWriter {
 public:
  explicit ExpositionWriter(std::string& out) : out_(out) {}

  // The HELP and TYPE lines of a family.
  void Family(std::string_view name, std::string_view type, std::string_view help);
  // name{labels} value, labels the text inside the braces (none when empty);
  // extra is one more label pair after them (a histogram's le).
  void Sample(std::string_view name, std::string_view labels, std::uint64_t value,
              std::string_view extra = {});
  void Sample(std::string_view name, std::string_view labels, double value,
              std::string_view extra = {});

 private:
  void Head(std::string_view name, std::string_view labels, std::string_view extra);
  std::string& out_;
};

// Whether an Accept-Encoding header asks for gzip (q=0 refuses it).
bool AcceptsGzip(std::string_view acceptEncoding);
// text compressed as a gzip stream (zlib, fast level); empty on a failure.
std::string Gzip(std::string_view text);

}  // namespace batchping
