#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/grid_accessible.h"

class QGroupBox;
class QLabel;
class QTableView;

namespace marloway {

// Puts the program's own accessible interfaces before Qt's: the window as a
// frame, a group frame with the buttons it draws around, the top band's
// status lines, the result grids with their links. Once per process, before
// the first window is made, so that no control gets Qt's interface first.
void InstallAccessibleInterfaces();

// For assistive technology, `members` belong to `frame`, though they stay
// children of their own parent (which then no longer lists them).
void SetAccessibleMembers(QGroupBox* frame, const QList<QWidget*>& members);

// A label whose text says how things stand, spoken as a status bar. Before
// the label is first shown.
void MarkAsStatusLine(QLabel* label);

// A label that opens a web address when pressed, spoken as a link with a
// press action. Before the label is first shown.
void MarkAsWebLink(QLabel* label);

// The Link cells of a grid, spoken as links that open.
void SetGridLinks(QTableView* grid, GridLinks links);

// Kept by a group frame: the widgets it draws around.
class AccessibleMembers : public QObject {
  Q_OBJECT
 public:
  AccessibleMembers(QWidget* frame, const QList<QWidget*>& members);
  ~AccessibleMembers() override;
  QList<QWidget*> Members() const;
  static const AccessibleMembers* Of(const QWidget* frame);
  // The frame a widget belongs to, or nothing.
  static QWidget* FrameOf(const QWidget* member);

 private:
  QList<QPointer<QWidget>> members_;
};

}  // namespace marloway
