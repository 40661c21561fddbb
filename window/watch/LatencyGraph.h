// The round trips of the selected rows over a span of time, drawn with
// QPainter (no charting library: a few hundred lines of our own painting
// beat a new dependency). Each row is a colour: its median per column as a
// line, the middle half of its round trips as a band around it and the
// least to the most as a fainter one (the smoke of a long span, where a
// column holds many probes); losses are red ticks along the bottom, as
// tall as the column's share of lost probes.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "run/LatencyHistory.h"

namespace batchping {

class LatencyGraph : public QWidget {
  Q_OBJECT

 public:
  struct Series {
    QString label;
    const LatencyHistory* history = nullptr;
  };
  // At most this many rows are drawn at once.
  static constexpr int kMaxSeries = 8;

  explicit LatencyGraph(QWidget* parent = nullptr);

  // The rows drawn (they must outlive the next SetSeries), the span shown
  // back from now, the history's summary interval, and the clock.
  void SetSeries(std::vector<Series> series);
  void SetSpan(std::int64_t spanMs);
  std::int64_t Span() const { return spanMs_; }
  void SetInterval(std::int64_t intervalMs) { intervalMs_ = intervalMs; }
  void SetClock(std::function<std::int64_t()> nowMs) { nowMs_ = std::move(nowMs); }
  const std::vector<Series>& Shown() const { return series_; }
  // The columns the plot area holds now.
  int PlotColumns() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect PlotArea() const;

  std::vector<Series> series_;
  std::int64_t spanMs_ = 10 * 60 * 1000;
  std::int64_t intervalMs_ = 5 * 60 * 1000;
  std::function<std::int64_t()> nowMs_;
};

// The colour of the graph's n-th row.
QColor SeriesColour(int n);

}  // namespace batchping
