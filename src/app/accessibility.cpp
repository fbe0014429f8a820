/*
 * Gives assistive technology the program's own view of its widgets. ProgramInterfaces, installed
 * once as a Qt factory, picks an interface by class name and, for labels, by a property set
 * beforehand; null leaves the widget to Qt. Group membership is held twice: an AccessibleMembers
 * object under the frame keeps the list, and each member carries a property pointing back to the
 * frame. The frame lists its children from the first, while other containers and the radio
 * button's parent() read the second, so both must agree for the tree to read the same from above
 * and below.
 */
#include "app/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>

#include "app/clickable_label.h"
#include "app/main_window.h"

namespace marloway {

namespace {

// Setters and readers must share these keys: a misspelt dynamic property raises no error and
// merely reads as unset.
constexpr char kFrameProperty[] = "marlowayAccessibleFrame";
constexpr char kStatusLineProperty[] = "marlowayStatusLine";
constexpr char kWebLinkProperty[] = "marlowayWebLink";

// A caption as it reads: "&&" is an ampersand, a lone "&" marks the key.
QString WithoutMnemonic(const QString& caption) {
  QString text;
  // An "&" is stepped over and the character after it judged: "&Start" gives "Start", and "R&&D"
  // gives "R&D" because the second "&" has one before it. A single "&" at the end, as in "Save&",
  // is dropped.
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    if (caption[i] != '&' || (i > 0 && caption[i - 1] == '&')) text += caption[i];
  }
  return text;
}

// A widget's accessible children less those that a group frame elsewhere
// claims as its members, so that each control is listed once.
class MemberSkippingAccessible : public QAccessibleWidget {
 public:
  MemberSkippingAccessible(QWidget* widget, QAccessible::Role role)
      : QAccessibleWidget(widget, role) {}

  // Count, lookup and index all go through Children(), so an index from one holds in the others,
  // even where a subclass adds to the list. The list is built anew on each call and so follows
  // widgets that come and go.
  int childCount() const override { return static_cast<int>(Children().size()); }
  // value() gives null for an index out of range, where at() would assert.
  QAccessibleInterface* child(int index) const override { return Children().value(index); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return static_cast<int>(Children().indexOf(const_cast<QAccessibleInterface*>(child)));
  }

 protected:
  virtual QList<QAccessibleInterface*> Children() const {
    QList<QAccessibleInterface*> children;
    // The qualified calls reach Qt's own list. A plain childCount() or child() would come back to
    // Children() and recurse without end.
    for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
      QAccessibleInterface* child = QAccessibleWidget::child(i);
      if (child == nullptr) continue;
      const auto* control = qobject_cast<const QWidget*>(child->object());
      const QWidget* frame = control != nullptr ? AccessibleMembers::FrameOf(control) : nullptr;
      // Only a widget claimed by some other frame is left out. Children without a widget behind
      // them have no frame and stay.
      if (frame != nullptr && frame != widget()) continue;
      children.append(child);
    }
    return children;
  }
};

// A group frame: its caption names it, and the buttons it draws around are
// its children.
class GroupAccessible : public MemberSkippingAccessible {
 public:
  explicit GroupAccessible(QGroupBox* frame)
      : MemberSkippingAccessible(frame, QAccessible::Grouping) {}

  QString text(QAccessible::Text type) const override {
    // A name set on the frame wins; the title stands in only when there is none.
    if (type == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      return WithoutMnemonic(static_cast<QGroupBox*>(widget())->title());
    }
    return MemberSkippingAccessible::text(type);
  }

 protected:
  QList<QAccessibleInterface*> Children() const override {
    QList<QAccessibleInterface*> children = MemberSkippingAccessible::Children();
    if (const AccessibleMembers* members = AccessibleMembers::Of(widget())) {
      // Members living under another parent are missing from Qt's list for this frame, so they are
      // added here, in the order given to SetAccessibleMembers().
      for (QWidget* member : members->Members()) {
        if (QAccessibleInterface* child = QAccessible::queryAccessibleInterface(member)) {
          children.append(child);
        }
      }
    }
    return children;
  }
};

// A radio button; where a group frame claims it, the frame is its parent.
class RadioButtonAccessible : public QAccessibleWidget {
 public:
  explicit RadioButtonAccessible(QRadioButton* button)
      : QAccessibleWidget(button, QAccessible::RadioButton) {}

  QRadioButton* Button() const { return static_cast<QRadioButton*>(widget()); }

  // The upward half of GroupAccessible::Children(): without it a reader going down from the frame
  // to a button would come back up to a different parent.
  QAccessibleInterface* parent() const override {
    if (QWidget* frame = AccessibleMembers::FrameOf(widget())) {
      return QAccessible::queryAccessibleInterface(frame);
    }
    return QAccessibleWidget::parent();
  }

  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      return WithoutMnemonic(Button()->text());
    }
    return QAccessibleWidget::text(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // Qt's plain widget state knows nothing of checking, so these come from the button at the time
    // of asking.
    state.checkable = true;
    state.checked = Button()->isChecked();
    state.pressed = Button()->isDown();
    return state;
  }

  QStringList actionNames() const override {
    QStringList names;
    if (widget()->isEnabled()) names << toggleAction();
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    // A press is accepted as well as the toggle that actionNames() offers. click() acts as the
    // user's own click does, signals included; on a disabled button the action ends here without
    // effect.
    if (action == toggleAction() || action == pressAction()) {
      if (widget()->isEnabled()) Button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }
};

// A drop-down list named by its label's words rather than by the item it
// shows: the item is its value, and the list of items its one child.
class ComboBoxAccessible : public QAccessibleWidget {
 public:
  explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }

  QString text(QAccessible::Text type) const override {
    // The current text is always the value, and also the name as long as no accessible name is
    // set. An editable box gives what is typed, which need not be one of the items.
    if (type == QAccessible::Value ||
        (type == QAccessible::Name && widget()->accessibleName().isEmpty())) {
      return Box()->isEditable() ? Box()->lineEdit()->text() : Box()->currentText();
    }
    return QAccessibleWidget::text(type);
  }
  // The list, and the box to type in where there is one.
  int childCount() const override { return Box()->isEditable() ? 2 : 1; }
  // The order, list first and line edit second, must match indexOfChild() and childCount().
  QAccessibleInterface* child(int index) const override {
    if (index == 0) return QAccessible::queryAccessibleInterface(Box()->view());
    if (index == 1 && Box()->isEditable())
      return QAccessible::queryAccessibleInterface(Box()->lineEdit());
    return nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    // Children are matched by the object behind them, so it does not matter which interface
    // pointer the caller holds.
    if (child->object() == Box()->view()) return 0;
    if (Box()->isEditable() && child->object() == Box()->lineEdit()) return 1;
    return -1;
  }
  // A point inside the box finds no child, so a hit test stops at the box itself.
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.hasPopup = true;
    state.expanded = Box()->view()->isVisible();
    // Expanded and collapsed are always opposites, both taken from whether the list is on screen
    // now.
    state.collapsed = !state.expanded;
    return state;
  }
  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == showMenuAction() || action == pressAction()) {
      // Either action works as a switch: it closes an open list and opens a closed one.
      if (Box()->view()->isVisible()) {
        Box()->hidePopup();
      } else {
        Box()->showPopup();
      }
      return;
    }
    QAccessibleWidget::doAction(action);
  }
};

// A line that says how things stand.
class StatusLineAccessible : public QAccessibleWidget {
 public:
  explicit StatusLineAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

  QString text(QAccessible::Text type) const override {
    // This is the text as shown, possibly with shortened paths; the base class supplies the
    // description, where BandLines puts the whole text.
    if (type == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      return static_cast<QLabel*>(widget())->text();
    }
    return QAccessibleWidget::text(type);
  }
};

// A label that opens a web address: its caption names it, pressing it opens
// it as a click does.
class WebLinkAccessible : public QAccessibleWidget {
 public:
  explicit WebLinkAccessible(ClickableLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

  ClickableLabel* Label() const { return static_cast<ClickableLabel*>(widget()); }

  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Name && widget()->accessibleName().isEmpty()) return Label()->text();
    return QAccessibleWidget::text(type);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.linked = true;
    return state;
  }
  QStringList actionNames() const override {
    QStringList names{pressAction()};
    // The menu is offered only where there is an address; the press is offered regardless.
    if (!Label()->Address().isEmpty()) names << showMenuAction();
    return names + QAccessibleWidget::actionNames();
  }
  QString localizedActionDescription(const QString& action) const override {
    if (action == pressAction() && !Label()->Address().isEmpty())
      return "Opens " + Label()->Address();
    return QAccessibleWidget::localizedActionDescription(action);
  }
  void doAction(const QString& action) override {
    if (action == pressAction()) {
      // The signal is emitted directly, so whatever is connected to a mouse click runs for a press
      // too. A disabled label ignores it.
      if (widget()->isEnabled()) emit Label()->clicked();
      return;
    }
    if (action == showMenuAction()) {
      // There is no mouse position to use, so the menu opens at the label's lower left corner.
      Label()->ShowMenu(Label()->rect().bottomLeft());
      return;
    }
    QAccessibleWidget::doAction(action);
  }
};

// Qt calls this with the object's class name and then, if nothing answers, with those of its base
// classes. The tests therefore compare className and not the object's own class. Qt keeps the
// interface returned and reuses it for that object, so a property set after the first query has no
// effect.
QAccessibleInterface* ProgramInterfaces(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  // The name is taken from the meta-object, which spells it as Qt passes it, namespace included.
  if (className == QLatin1String(TForm1::staticMetaObject.className())) {
    return new MemberSkippingAccessible(widget, QAccessible::Window);
  }
  // Plain containers need the same filter as the window, since claimed controls may sit in one.
  // Top-level widgets are left to Qt.
  if (className == QLatin1String("QWidget") && !widget->isWindow()) {
    return new MemberSkippingAccessible(widget, QAccessible::Client);
  }
  if (className == QLatin1String("QGroupBox"))
    return new GroupAccessible(static_cast<QGroupBox*>(widget));
  if (className == QLatin1String("QRadioButton")) {
    return new RadioButtonAccessible(static_cast<QRadioButton*>(widget));
  }
  if (className == QLatin1String("QComboBox"))
    return new ComboBoxAccessible(static_cast<QComboBox*>(widget));
  if (className == QLatin1String("QTableView"))
    return new GridAccessible(static_cast<QTableView*>(widget));
  // A ClickableLabel without the mark falls through to null here and can still be matched as a
  // QLabel on a later call.
  if (className == QLatin1String(ClickableLabel::staticMetaObject.className()) &&
      widget->property(kWebLinkProperty).toBool()) {
    return new WebLinkAccessible(static_cast<ClickableLabel*>(widget));
  }
  if (className == QLatin1String("QLabel") && widget->property(kStatusLineProperty).toBool()) {
    return new StatusLineAccessible(static_cast<QLabel*>(widget));
  }
  return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces() {
  // The static's initialiser runs once per process, so further calls do not install the factory
  // again.
  static const bool installed = [] {
    QAccessible::installFactory(ProgramInterfaces);
    return true;
  }();
  (void)installed;
}

// Being a child of the frame, this object is deleted with it and can be found again by Of().
AccessibleMembers::AccessibleMembers(QWidget* frame, const QList<QWidget*>& members)
    : QObject(frame) {
  setObjectName("AccessibleMembers");
  for (QWidget* member : members) {
    members_.append(member);
    member->setProperty(kFrameProperty, QVariant::fromValue(static_cast<QObject*>(frame)));
  }
}

AccessibleMembers::~AccessibleMembers() {
  // The frame goes first: its members no longer belong to it.
  for (const QPointer<QWidget>& member : members_) {
    // The property holds a bare pointer that would dangle once the frame is gone. Members deleted
    // earlier have already turned null in their QPointer and are skipped.
    if (member) member->setProperty(kFrameProperty, QVariant());
  }
}

QList<QWidget*> AccessibleMembers::Members() const {
  QList<QWidget*> members;
  for (const QPointer<QWidget>& member : members_) {
    if (member) members.append(member);
  }
  return members;
}

const AccessibleMembers* AccessibleMembers::Of(const QWidget* frame) {
  // The empty name matches any child of this type. Looking at direct children only keeps a nested
  // frame's members from being taken for this one's; null means the frame claims nothing.
  return frame->findChild<AccessibleMembers*>(QString(), Qt::FindDirectChildrenOnly);
}

QWidget* AccessibleMembers::FrameOf(const QWidget* member) {
  // An unset property gives a null object, and the cast passes the null on.
  return qobject_cast<QWidget*>(member->property(kFrameProperty).value<QObject*>());
}

void SetAccessibleMembers(QGroupBox* frame, const QList<QWidget*>& members) {
  // The frame owns the new object. Call this once per frame with the full list: Of() returns a
  // single object, so members from a second call would not be listed.
  new AccessibleMembers(frame, members);
}

// This works only on a ClickableLabel; on a plain QLabel the factory never looks at this mark.
void MarkAsWebLink(QLabel* label) { label->setProperty(kWebLinkProperty, true); }

void MarkAsStatusLine(QLabel* label) { label->setProperty(kStatusLineProperty, true); }

void SetGridLinks(QTableView* grid, GridLinks links) { new GridLinkSource(grid, std::move(links)); }

}  // namespace marloway
