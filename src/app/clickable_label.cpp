/*
 * Gives a link label its context menu, whose entries emit the label's own clicked signal or copy
 * its address to the clipboard.
 */
#include "app/clickable_label.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>

namespace marloway {

void CopyAddress(const QString& address) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(address);
  // Where the desktop keeps a selection too, a middle click pastes it.
  if (clipboard->supportsSelection()) clipboard->setText(address, QClipboard::Selection);
}

QMenu* ClickableLabel::ShowMenu(QPoint at) {
  if (address_.isEmpty()) return nullptr;
  auto* menu = new QMenu(this);
  // popup() below returns while the menu is still open, so the menu must outlive this call.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  connect(menu->addAction("Open link"), &QAction::triggered, this, &ClickableLabel::clicked);
  connect(menu->addAction("Copy address"), &QAction::triggered, this,
          [this] { CopyAddress(address_); });
  menu->popup(mapToGlobal(at));
  return menu;
}

void ClickableLabel::contextMenuEvent(QContextMenuEvent* event) {
  // A menu asked for from the keyboard opens at the label's lower left corner, wherever the
  // pointer is.
  const QPoint at =
      event->reason() == QContextMenuEvent::Keyboard ? rect().bottomLeft() : event->pos();
  if (ShowMenu(at) != nullptr) {
    event->accept();
    return;
  }
  QLabel::contextMenuEvent(event);
}

}  // namespace marloway
