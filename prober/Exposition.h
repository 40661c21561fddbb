// Prometheus' text exposition format (version 0.0.4), written straight into
// one string: a scrape of 10,000 targets is some 230,000 samples, so
// numbers are written with std::to_chars and the label text of each series
// is formed once, when the series is made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// The text is written into out; with a spill, out is handed to it and
// emptied each time it passes kSpillBytes, so a scrape of any size takes a
// bounded buffer (call Flush at the end).
class ExpositionWriter {
 public:
  static constexpr std::size_t kSpillBytes = 256 * 1024;
  using Spill = std::function<void(std::string_view text)>;

  explicit ExpositionWriter(std::string& out, Spill spill = {})
      : out_(out), spill_(std::move(spill)) {}
  // Hands what is left to the spill.
  void Flush();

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
  void Spilled();
  std::string& out_;
  Spill spill_;
};

// Whether an Accept-Encoding header asks for gzip (q=0 refuses it).
bool AcceptsGzip(std::string_view acceptEncoding);
// A gzip stream (zlib, its fast level) made piece by piece, each piece of
// output handed on as it is ready.
class GzipStream {
 public:
  explicit GzipStream(std::function<void(std::string_view bytes)> out);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  void Add(std::string_view text);
  // The end of the stream (its trailer); nothing may be added after it.
  void Finish();

 private:
  void Deflate(std::string_view text, int flush);
  struct State;
  std::unique_ptr<State> state_;
  std::function<void(std::string_view)> out_;
};

}  // namespace batchping
