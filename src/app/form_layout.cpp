#include "app/form_layout.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableView>

#include "app/accessibility.h"
#include "app/clickable_label.h"
#include "app/grid_model.h"
#include "app/jpeg_image.h"
#include "app/main_window.h"
#include "app/own_colours.h"

// The resources of a static library are registered by hand.
static void RegisterResources() { Q_INIT_RESOURCE(app); }

namespace marloway {

namespace {

QFont WindowFont() {
  // Stands in for the 8-point "MS Sans Serif": 11 pixels of character height.
  QFont font("DejaVu Sans");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  // DejaVu Sans runs about a sixth wider than the font the layout was drawn
  // for; narrowing it keeps every caption inside its control.
  font.setStretch(82);
  return font;
}

// The program's icon at the sizes a window shows, made once from raw pixels:
// decoding image files took a good part of the time to the first paint.
const QIcon& WindowIcon() {
  static const QIcon icon = [] {
    QIcon made;
    QFile file(":/window-icons.rgba");
    if (!file.open(QIODevice::ReadOnly)) return made;
    const QByteArray pixels = file.readAll();
    qsizetype at = 0;
    // As tools/make_icon.cpp writes them, smallest first.
    for (int size : {16, 24, 32, 48, 64}) {
      const qsizetype bytes = qsizetype{size} * size * 4;
      if (at + bytes > pixels.size()) break;
      const QImage image(reinterpret_cast<const uchar*>(pixels.constData() + at), size, size,
                         qsizetype{size} * 4, QImage::Format_RGBA8888);
      // Converted into pixels of its own: the read bytes go at the end.
      made.addPixmap(
          QPixmap::fromImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
      at += bytes;
    }
    return made;
  }();
  return icon;
}

// Creates one control of the window with its name and place.
template <typename Control, typename... Args>
Control* Place(TForm1& form, const char* name, QRect geometry, Args&&... args) {
  auto* control = new Control(std::forward<Args>(args)..., &form);
  control->setObjectName(name);
  control->setGeometry(geometry);
  return control;
}

ClickableLabel* PlaceLink(TForm1& form, const char* name, QRect geometry, const QString& caption,
                          OwnText colour) {
  // Marked before its caption: setting the caption may make its accessible
  // interface, which is made once.
  auto* label = Place<ClickableLabel>(form, name, geometry);
  MarkAsWebLink(label);
  label->setText(caption);
  QFont font = label->font();
  font.setBold(true);
  font.setUnderline(true);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  ColourText(label, colour);
  label->setCursor(Qt::PointingHandCursor);
  // Reached by Tab only: a click on a link must not move the focus.
  label->setFocusPolicy(Qt::TabFocus);
  return label;
}

QCheckBox* PlaceCheckBox(TForm1& form, const char* name, QRect geometry, const char* caption,
                         bool checked) {
  auto* box = Place<QCheckBox>(form, name, geometry, caption);
  box->setChecked(checked);
  return box;
}

QPushButton* PlaceButton(TForm1& form, const char* name, QPoint topLeft, const char* caption) {
  auto* button = Place<QPushButton>(form, name, QRect(topLeft, QSize(75, 25)), caption);
  // A focused button takes Enter itself, as push buttons do on the desktop.
  button->setAutoDefault(true);
  return button;
}

// The drop-down list's items are 16 pixels high; the style's menu-like items
// would be taller.
class SixteenPixelItems : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), 16};
  }
};

QTableView* PlaceGrid(TForm1& form, const char* name, QRect geometry, GridModel* model) {
  auto* grid = Place<QTableView>(form, name, geometry);
  grid->setModel(model);
  model->SetGridRowCount(10);
  grid->verticalHeader()->hide();
  QHeaderView* header = grid->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Fixed);
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  header->setFixedHeight(15);
  header->setMinimumSectionSize(1);
  const int widths[kColumnCount] = {251, 93, 146, 100, 105};
  for (int c = 0; c < kColumnCount; ++c) grid->setColumnWidth(c, widths[c]);
  grid->verticalHeader()->setMinimumSectionSize(1);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->verticalHeader()->setDefaultSectionSize(15);
  grid->setShowGrid(true);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid->setWordWrap(false);
  grid->setCornerButtonEnabled(false);
  grid->setTabKeyNavigation(false);
  grid->setItemDelegate(new GridCellDelegate(grid));
  return grid;
}

}  // namespace

void LayOutForm(TForm1& f, const QString& makerSiteAddress, GridModel* lensModel,
                GridModel* hubModel) {
  f.setObjectName("Form1");
  f.setWindowTitle("Marloway");
  RegisterResources();
  f.setWindowIcon(WindowIcon());
  f.setFont(WindowFont());
  f.move(164, 24);
  f.setFixedSize(732, 681);
  f.setAutoFillBackground(true);

  f.Image2 = Place<QLabel>(f, "Image2", {0, 0, 737, 129});

  f.Image1 = Place<ClickableLabel>(f, "Image1", {232, 16, 313, 93});
  f.Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  f.Image1->setCursor(Qt::PointingHandCursor);
  ShowJpegForScreen(f.Image1, ":/banner.jpg");

  f.Label1 = Place<QLabel>(f, "Label1", {24, 136, 76, 13}, "Enter keywords:");
  f.Label2 = Place<QLabel>(f, "Label2", {329, 140, 42, 13}, "Look for:");
  f.Label3 = Place<QLabel>(f, "Label3", {328, 184, 69, 13}, "Search format:");
  f.Label4 = Place<QLabel>(f, "Label4", {328, 218, 34, 13}, "Others:");
  f.Label5 = Place<QLabel>(f, "Label5", {314, 388, 75, 13}, "Squidoo results:");
  f.Label6 = Place<QLabel>(f, "Label6", {314, 531, 85, 13}, "Hubpages results:");
  f.Label7 = Place<QLabel>(f, "Label7", {344, 304, 73, 13}, "Save results to:");
  f.Label9 = Place<QLabel>(f, "Label9", {506, 222, 158, 13}, "Proxy (leave blank if not needed):");
  f.Label11 = Place<QLabel>(f, "Label11", {697, 220, 24, 13}, "Type");
  f.Label8 = PlaceLink(f, "Label8", {296, 664, 120, 13}, makerSiteAddress, OwnText::kLinkOnWindow);
  f.Label10 = Place<QLabel>(f, "Label10", {640, 261, 90, 13}, "Number of threads:");
  f.Label12 = Place<QLabel>(f, "Label12", {597, 326, 49, 13}, "Separator:");
  f.Label13 = Place<QLabel>(f, "Label13", {95, 367, 5, 13}, "/");
  f.Label14 = Place<QLabel>(f, "Label14", {64, 368, 3, 13}, "");
  f.Label15 = Place<QLabel>(f, "Label15", {110, 368, 3, 13}, "");

  f.Label16 = PlaceLink(f, "Label16", {8, 7, 108, 13}, "Get Updated Here!", OwnText::kLinkOnBand);
  f.Label16->setBackgroundRole(QPalette::Base);
  f.Label16->setAutoFillBackground(true);
  ColourText(f.Label16, OwnText::kLinkOnBand);

  f.Memo1 = Place<QPlainTextEdit>(f, "Memo1", {24, 156, 289, 149});
  f.Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  f.Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  f.Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  f.Memo1->setTabChangesFocus(true);
  f.Memo1->setPlainText("squidoo\nhubpages\nsquidoo hubpages");

  f.RadioGroup1 = Place<QGroupBox>(f, "RadioGroup1", {328, 258, 297, 41}, "Check Google:");

  f.CheckBox1 = PlaceCheckBox(f, "CheckBox1", {328, 155, 97, 17}, "Squidoo lenses", true);
  f.CheckBox2 = PlaceCheckBox(f, "CheckBox2", {456, 155, 97, 17}, "HubPages", true);
  f.CheckBox3 = PlaceCheckBox(f, "CheckBox3", {328, 197, 97, 17}, "Standard", true);
  f.CheckBox4 = PlaceCheckBox(f, "CheckBox4", {432, 197, 97, 17}, "Dashes", true);
  f.CheckBox5 = PlaceCheckBox(f, "CheckBox5", {536, 197, 97, 17}, "Underscores", true);
  f.CheckBox6 =
      PlaceCheckBox(f, "CheckBox6", {328, 234, 169, 17}, "Check Yahoo for link popularity", false);

  f.RadioButton1 = Place<QRadioButton>(f, "RadioButton1", {338, 276, 80, 17}, "With quotes");
  f.RadioButton1->setChecked(true);
  f.RadioButton2 = Place<QRadioButton>(f, "RadioButton2", {430, 275, 96, 17}, "Without quotes");

  f.Button1 = PlaceButton(f, "Button1", {24, 320}, "Start!");
  f.Button1->setDefault(true);
  f.Button2 = PlaceButton(f, "Button2", {232, 320}, "Pause");

  f.Edit1 = Place<QLineEdit>(f, "Edit1", {328, 320, 177, 21});
  f.Edit1->setReadOnly(true);

  f.Button3 = PlaceButton(f, "Button3", {510, 319}, "Browse...");

  f.Edit5 = Place<QLineEdit>(f, "Edit5", {505, 236, 129, 21});

  f.ComboBox1 = Place<QComboBox>(f, "ComboBox1", {640, 235, 89, 22});
  f.ComboBox1->addItems({"SOCKS v4", "SOCKS v5", "HTTP"});
  f.ComboBox1->setItemDelegate(new SixteenPixelItems(f.ComboBox1));
  f.ComboBox1->setCurrentIndex(2);
  f.ComboBox1->setEditable(false);

  f.ProgressBar1 = Place<QProgressBar>(f, "ProgressBar1", {143, 366, 441, 16});
  f.ProgressBar1->setTextVisible(false);

  f.StringGrid1 = PlaceGrid(f, "StringGrid1", {8, 406, 721, 120}, lensModel);
  f.StringGrid2 = PlaceGrid(f, "StringGrid2", {11, 544, 721, 120}, hubModel);

  f.Edit2 = Place<QLineEdit>(f, "Edit2", {640, 280, 57, 21}, "3");
  f.Edit3 = Place<QLineEdit>(f, "Edit3", {654, 323, 17, 21}, ",");

  f.RadioButton3 = Place<QRadioButton>(f, "RadioButton3", {534, 275, 83, 17}, "Do not check");

  f.Button4 = PlaceButton(f, "Button4", {128, 320}, "Stop");

  // What a screen reader says for each control. A label by a box names it;
  // a grid takes no name from a label, and pictures and captionless labels
  // say what they show. Image2, the white band behind the banner, is left
  // nameless as decoration.
  const std::pair<QLabel*, QWidget*> buddies[] = {
      {f.Label1, f.Memo1},      {f.Label5, f.StringGrid1}, {f.Label6, f.StringGrid2},
      {f.Label7, f.Edit1},      {f.Label9, f.Edit5},       {f.Label10, f.Edit2},
      {f.Label11, f.ComboBox1}, {f.Label12, f.Edit3}};
  for (const auto& [label, box] : buddies) label->setBuddy(box);
  f.StringGrid1->setAccessibleName("Squidoo results");
  f.StringGrid2->setAccessibleName("Hubpages results");
  f.ComboBox1->setAccessibleName("Proxy type");
  f.ComboBox1->view()->setAccessibleName("Proxy type");
  // The frame's buttons stay the window's children, one group among
  // themselves; a screen reader hears them as the frame's.
  SetAccessibleMembers(f.RadioGroup1, {f.RadioButton1, f.RadioButton2, f.RadioButton3});
  f.ProgressBar1->setAccessibleName("Progress");
  f.Label14->setAccessibleDescription("Progress position");
  f.Label13->setAccessibleDescription("Between progress position and target");
  f.Label15->setAccessibleDescription("Progress target");
  f.Image1->setAccessibleName("Marloway banner");
  f.Image1->setAccessibleDescription("Opens the product's web site");
  f.Label16->setAccessibleDescription("Opens the product's web site");
  f.Label8->setAccessibleDescription("Opens the maker's web site");
  // The headings above a row of boxes go with each box as its description.
  const std::pair<QWidget*, const char*> grouped[] = {
      {f.CheckBox1, "Look for"},        {f.CheckBox2, "Look for"},
      {f.CheckBox3, "Search format"},   {f.CheckBox4, "Search format"},
      {f.CheckBox5, "Search format"},   {f.CheckBox6, "Others"},
      {f.RadioButton1, "Check Google"}, {f.RadioButton2, "Check Google"},
      {f.RadioButton3, "Check Google"}};
  for (const auto& [control, group] : grouped) control->setAccessibleDescription(group);

  // Captions are never cut: a caption that needs more room than the layout
  // gives widens its control to the right, as labels that size themselves do.
  for (QWidget* w : std::initializer_list<QWidget*>{
           f.Label1,    f.Label2,       f.Label3,       f.Label4,      f.Label5,    f.Label6,
           f.Label7,    f.Label9,       f.Label11,      f.Label10,     f.Label12,   f.Label16,
           f.Label8,    f.CheckBox1,    f.CheckBox2,    f.CheckBox3,   f.CheckBox4, f.CheckBox5,
           f.CheckBox6, f.RadioButton1, f.RadioButton2, f.RadioButton3}) {
    if (w->sizeHint().width() > w->width()) w->resize(w->sizeHint().width(), w->height());
  }

  f.RadioGroup1->setFocusPolicy(Qt::NoFocus);
  f.ProgressBar1->setFocusPolicy(Qt::NoFocus);
  ApplyTabOrder(f);
  // The band's picture comes with FormCreate; a later palette repaints it.
  FollowApplicationPalette(&f, [&f] {
    if (!f.Image2->pixmap().isNull())
      f.Image2->setPixmap(BandPicture(f.Image2->size(), f.palette()));
  });
}

void ApplyTabOrder(TForm1& f) {
  // Tab order by the controls' tab numbers, then the two web links in the
  // order they were created. The frame and the bar hold tab numbers too but
  // take no focus, so the keyboard passes over them.
  QWidget* tabOrder[] = {
      f.Memo1,     f.CheckBox1,    f.CheckBox2,    f.CheckBox3,   f.CheckBox4,   f.CheckBox5,
      f.CheckBox6, f.RadioButton1, f.RadioButton2, f.Button1,     f.Button2,     f.Edit1,
      f.Button3,   f.Edit5,        f.ComboBox1,    f.StringGrid1, f.StringGrid2, f.Edit2,
      f.Edit3,     f.RadioButton3, f.Button4,      f.Label8,      f.Label16};
  for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i) {
    QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);
  }
  // The chain is a ring that the window itself closes, so the links, moved
  // to its end, would follow the window and take the first focus: the
  // keyword box takes it, as the first in the order.
  f.Memo1->setFocus();
}

}  // namespace marloway
