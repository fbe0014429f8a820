#pragma once

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

class QContextMenuEvent;
class QMenu;

namespace marloway {

// Puts a web address on the clipboard, for a link that cannot be opened.
void CopyAddress(const QString& address);

// A label or picture that reports clicks, for the window's web links. One
// that takes focus also reports Enter, keypad Enter and Space, and shows
// that it has the focus. One with an address offers its own menu.
class ClickableLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

  void SetAddress(const QString& address) { address_ = address; }
  const QString& Address() const { return address_; }

  // The link's menu ("Open link", "Copy address") at `at` in the label; it
  // deletes itself once closed. Nothing where the label has no address.
  QMenu* ShowMenu(QPoint at);

 signals:
  void clicked();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      emit clicked();
    }
    QLabel::mouseReleaseEvent(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    const bool chord =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!chord && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                   event->key() == Qt::Key_Space)) {
      event->accept();
      emit clicked();
      return;
    }
    QLabel::keyPressEvent(event);
  }

  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(backgroundRole());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }

 private:
  QString address_;
};

}  // namespace marloway
