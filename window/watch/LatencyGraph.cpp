/*
 * Draws round-trip times as a chart over a sliding time span that ends now. The setters store
 * their input and the two that change the picture ask for a repaint, while paintEvent does the
 * work in two passes. It first has LatencyColumns cut each row's history into columns and finds
 * the vertical scale they share, then draws grid, labels and rows on that scale. Histories are
 * borrowed through plain pointers and read again at each paint, so they must stay alive while
 * their series is set.
 */
#include "window/watch/LatencyGraph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace batchping {

namespace {

// Milliseconds on the axis: steps of 1, 2 or 5 times a power of ten, so
// that about four lines fit.
double AxisStep(double maxMs) {
  // maxMs must be above zero for the logarithm; paintEvent passes at least 1.15. For 11.5, rough
  // is 2.875 and power 1, so 1 and 2 are too small and the step is 5. For 30, rough is 7.5, past 5
  // times the power, and the last return gives 10.
  const double rough = maxMs / 4;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= rough) return m * power;
  }
  return 10 * power;
}

QString SpanText(std::int64_t ms) {
  // Both divisions round down: 90 minutes read as one hour.
  const std::int64_t minutes = ms / 60000;
  return minutes >= 60 ? QString::fromUtf8("%1 小时").arg(minutes / 60)
                       : QString::fromUtf8("%1 分钟").arg(minutes);
}

}  // namespace

QColor SeriesColour(int n) {
  static const QColor kColours[] = {{0x1f, 0x77, 0xb4}, {0x2c, 0xa0, 0x2c}, {0x94, 0x67, 0xbd},
                                    {0xff, 0x7f, 0x0e}, {0x17, 0xbe, 0xcf}, {0x8c, 0x56, 0x4b},
                                    {0xe3, 0x77, 0xc2}, {0x7f, 0x7f, 0x7f}};
  // n must not be negative. The eight colours match kMaxSeries, so no two rows drawn together
  // share one.
  return kColours[n % 8];
}

LatencyGraph::LatencyGraph(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(120);
  // paintEvent never clears the widget; it relies on Qt filling it with this white Window colour
  // first.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

QSize LatencyGraph::sizeHint() const { return {600, 180}; }

void LatencyGraph::SetSeries(std::vector<Series> series) {
  if (series.size() > kMaxSeries) series.resize(kMaxSeries);
  series_ = std::move(series);
  update();
}

void LatencyGraph::SetSpan(std::int64_t spanMs) {
  // The floor of one second keeps the span positive, so the start of the time range lies before
  // its end.
  spanMs_ = std::max<std::int64_t>(spanMs, 1000);
  update();
}

QRect LatencyGraph::PlotArea() const {
  // The left margin fits an axis label of this width. The floors of one pixel keep the plot from
  // vanishing in a tiny widget.
  const int left = fontMetrics().horizontalAdvance(QStringLiteral("0000.0")) + 8;
  const int top = fontMetrics().height() + 6;
  const int bottom = fontMetrics().height() + 6;
  return QRect(left, top, std::max(width() - left - 8, 1), std::max(height() - top - bottom, 1));
}

// About two pixels a column; columnWidth in paintEvent takes up the odd pixel.
int LatencyGraph::PlotColumns() const { return std::max(PlotArea().width() / 2, 1); }

void LatencyGraph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect plot = PlotArea();
  const std::int64_t now = nowMs_ ? nowMs_() : 0;
  const std::int64_t from = now - spanMs_;
  const int columns = PlotColumns();
  const double columnWidth = static_cast<double>(plot.width()) / columns;

  std::vector<std::vector<LatencyColumn>> rows;
  double maxMs = 1.0;
  for (const Series& s : series_) {
    rows.push_back(LatencyColumns(*s.history, from, now + 1, columns, intervalMs_));
    for (const LatencyColumn& c : rows.back()) {
      // A column whose probes were all lost has no round trip to scale by. The top of the middle
      // half counts here, not the maximum, so one slow probe can't flatten the rest.
      if (c.sent > c.lost) maxMs = std::max(maxMs, c.spread.highUs / 1000.0);
    }
  }
  // The scale leaves room above the middle half; a rare peak past it is
  // clipped at the top.
  const double step = AxisStep(maxMs * 1.15);
  // Rounded up to a whole step, so the top of the scale is a grid line: with maxMs 10, 11.5 gives
  // step 5 and top 15.
  const double top = std::ceil(maxMs * 1.15 / step) * step;
  const auto y = [&](std::uint32_t us) {
    // A value above the scale is held at its top. With top 15 and a plot 100 pixels high, 7500 us
    // is 7.5 ms and lies 50 pixels above the bottom.
    const double v = std::min(us / 1000.0, top);
    return plot.bottom() - v / top * plot.height();
  };

  // Axes, grid and labels.
  painter.setPen(QColor(0xdd, 0xdd, 0xdd));
  const QColor text = palette().color(QPalette::WindowText);
  // The half step of slack lets the top line be drawn even when repeated addition has drifted
  // slightly past it.
  for (double v = 0; v <= top + step / 2; v += step) {
    const double at = plot.bottom() - v / top * plot.height();
    painter.setPen(QColor(0xe0, 0xe0, 0xe0));
    painter.drawLine(QPointF(plot.left(), at), QPointF(plot.right(), at));
    painter.setPen(text);
    painter.drawText(QRectF(0, at - 8, plot.left() - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(v, 'g', 4));
  }
  painter.drawRect(plot.adjusted(0, 0, -1, -1));
  painter.drawText(QRect(plot.left(), 0, plot.width(), plot.top() - 2),
                   Qt::AlignLeft | Qt::AlignBottom, QString::fromUtf8("往返时间（毫秒）"));
  painter.drawText(QRect(plot.left(), plot.bottom() + 2, plot.width(), height() - plot.bottom()),
                   Qt::AlignLeft | Qt::AlignTop,
                   QString::fromUtf8("−") + SpanText(spanMs_));
  painter.drawText(QRect(plot.left(), plot.bottom() + 2, plot.width(), height() - plot.bottom()),
                   Qt::AlignRight | Qt::AlignTop, QString::fromUtf8("现在"));

  // Each row's legend, band, median line and losses.
  int legendX = plot.left() + 140;
  // rows was filled in the order of series_, so n names the same series in both and picks its
  // colour.
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const QColor colour = SeriesColour(static_cast<int>(n));
    painter.setPen(colour);
    const QString label = series_[n].label;
    painter.drawText(QPoint(legendX, plot.top() - 4), label);
    legendX += painter.fontMetrics().horizontalAdvance(label) + 12;

    QColor smoke = colour;
    smoke.setAlpha(40);
    QColor band = colour;
    band.setAlpha(90);
    QPainterPath median;
    bool drawing = false;
    for (int c = 0; c < columns; ++c) {
      const LatencyColumn& column = rows[n][static_cast<std::size_t>(c)];
      if (column.Empty()) continue;  // nothing probed then: the line goes on
      const double x = plot.left() + c * columnWidth;
      if (column.lost > 0 && column.sent > 0) {
        // With 5 sent, 1 lost and a plot 120 pixels high, the tick is 0.2 * 120 / 4 = 6 pixels. A
        // total loss takes a quarter of the height, and 3 pixels is the least, so a rare loss
        // still shows.
        const double share = static_cast<double>(column.lost) / column.sent;
        const double h = std::max(3.0, share * plot.height() / 4);
        painter.fillRect(QRectF(x, plot.bottom() - h, std::max(columnWidth, 1.0), h),
                         QColor(0xd0, 0x10, 0x10, 200));
      }
      if (column.sent <= column.lost) {
        drawing = false;  // no echo: the line breaks
        continue;
      }
      const LatencyBand& s = column.spread;
      painter.fillRect(QRectF(QPointF(x, y(s.maxUs)), QPointF(x + columnWidth, y(s.minUs))),
                       smoke);
      painter.fillRect(QRectF(QPointF(x, y(s.highUs)), QPointF(x + columnWidth, y(s.lowUs))),
                       band);
      const QPointF point(x + columnWidth / 2, y(s.medianUs));
      // The dot keeps a lone column visible: a path that only moves to a point draws nothing
      // there.
      painter.fillRect(QRectF(point.x() - 1, point.y() - 1, 2, 2), colour);
      if (drawing) {
        median.lineTo(point);
      } else {
        median.moveTo(point);
        drawing = true;
      }
    }
    painter.setPen(QPen(colour, 1.5));
    // Only the line is smoothed; this goes off again before the next row's rectangles.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawPath(median);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }
  if (series_.empty()) {
    painter.setPen(text);
    painter.drawText(plot, Qt::AlignCenter, QString::fromUtf8("选择表中的地址以显示其往返时间"));
  }
}

}  // namespace batchping
