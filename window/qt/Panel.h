// TPanel: a frame with a raised outer and a lowered inner 1-pixel bevel and
// its caption drawn in the centre (where child controls may cover it).
#pragma once

#include <QFrame>
#include <QString>

namespace batchping {

class TPanel : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

 public:
  explicit TPanel(QWidget* parent = nullptr);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

}  // namespace batchping
