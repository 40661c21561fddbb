#include "window/qt/Panel.h"

#include <QPainter>

namespace batchping {

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
  // A raised box of one-pixel lines: light outer top-left, dark inner
  // top-left, i.e. a raised bevel around a lowered one.
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Raised);
  setLineWidth(1);
  setMidLineWidth(0);
}

void TPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void TPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.drawText(contentsRect(), Qt::AlignCenter, caption_);
}

}  // namespace batchping
