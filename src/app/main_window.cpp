#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QThread>

#include <thread>

#include "app/clickable_label.h"
#include "app/grid_model.h"
#include "app/jpeg_image.h"
#include "checks/google_thread.h"
#include "checks/page_names.h"
#include "checks/work_thread.h"
#include "checks/yahoo_thread.h"
#include "tables/integer_text.h"
#include "tables/results_file.h"

// The resources of a static library are registered by hand.
static void RegisterResources() { Q_INIT_RESOURCE(app); }

namespace marloway {

namespace {

const char* const kMissingInput = "Check at least one checkbox in each group and select output file!";

QString FromBytes(const std::string& bytes) { return QString::fromUtf8(bytes); }
std::string ToBytes(const QString& text) { return text.toUtf8().toStdString(); }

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

void MakeLink(QLabel* label) {
  QFont font = label->font();
  font.setBold(true);
  font.setUnderline(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::blue);
  label->setPalette(palette);
  label->setCursor(Qt::PointingHandCursor);
}

}  // namespace

TForm1::TForm1(SiteAddresses addresses, FormSeams seams, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      addresses_(std::move(addresses)),
      seams_(std::move(seams)),
      tables_(addresses_) {
  FormSeams desktop = FormSeams::Desktop();
  if (!seams_.showMessage) seams_.showMessage = desktop.showMessage;
  if (!seams_.showError) seams_.showError = desktop.showError;
  if (!seams_.chooseSaveFile) seams_.chooseSaveFile = desktop.chooseSaveFile;
  if (!seams_.openAddress) seams_.openAddress = desktop.openAddress;

  setObjectName("Form1");
  setWindowTitle("Marloway");
  RegisterResources();
  QIcon icon;
  for (const char* file : {":/icon-32.png", ":/icon-64.png", ":/icon-256.png"}) icon.addFile(file);
  setWindowIcon(icon);
  setFont(WindowFont());
  move(164, 24);
  setFixedSize(732, 681);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);

  windowThread_ = std::this_thread::get_id();
  refreshTimer_ = new QTimer(this);
  stepTimer_ = new QTimer(this);
  for (QTimer* timer : {refreshTimer_, stepTimer_}) {
    timer->setSingleShot(true);
    timer->setInterval(kCoalesceMs);
  }
  connect(refreshTimer_, &QTimer::timeout, this, &TForm1::FlushGridRefreshes);
  connect(stepTimer_, &QTimer::timeout, this, &TForm1::ApplyPendingSteps);
  CreateControls();
  tables_.SetChangeListener([this](int site, int c0, int r0, int c1, int r1) {
    OnCellsChanged(site, c0, r0, c1, r1);
  });
  KeepControlCopies();
  FormCreate();
}

TForm1::~TForm1() { StopRunAndWait(); }

void TForm1::StopRunAndWait() {
  // No thread may outlive the tables, the controls' copies and the window.
  if (run_) run_->Run().Stop();
  threads_.JoinAll();
}

void TForm1::CreateControls() {
  auto place = [](QWidget* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(name);
    w->setGeometry(left, top, width, height);
  };
  auto label = [&](const char* name, const char* caption, int left, int top, int width, int height) {
    auto* l = new QLabel(QString::fromUtf8(caption), this);
    place(l, name, left, top, width, height);
    return l;
  };

  Image2 = new QLabel(this);
  place(Image2, "Image2", 0, 0, 737, 129);

  Image1 = new ClickableLabel(this);
  place(Image1, "Image1", 232, 16, 313, 93);
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1->setCursor(Qt::PointingHandCursor);
  QFile banner(":/banner.jpg");
  if (banner.open(QIODevice::ReadOnly)) {
    Image1->setPixmap(QPixmap::fromImage(DecodeJpeg(banner.readAll())));
  }
  connect(Image1, &ClickableLabel::clicked, this, &TForm1::Image1Click);

  Label1 = label("Label1", "Enter keywords:", 24, 136, 76, 13);
  Label2 = label("Label2", "Look for:", 329, 140, 42, 13);
  Label3 = label("Label3", "Search format:", 328, 184, 69, 13);
  Label4 = label("Label4", "Others:", 328, 218, 34, 13);
  Label5 = label("Label5", "Squidoo results:", 314, 388, 75, 13);
  Label6 = label("Label6", "Hubpages results:", 314, 531, 85, 13);
  Label7 = label("Label7", "Save results to:", 344, 304, 73, 13);
  Label9 = label("Label9", "Proxy (leave blank if not needed):", 506, 222, 158, 13);
  Label11 = label("Label11", "Type", 697, 220, 24, 13);

  Label8 = new ClickableLabel(FromBytes(addresses_.MakerSiteAddress), this);
  place(Label8, "Label8", 296, 664, 120, 13);
  MakeLink(Label8);
  connect(Label8, &ClickableLabel::clicked, this, &TForm1::Label8Click);

  Label10 = label("Label10", "Number of threads:", 640, 261, 90, 13);
  Label12 = label("Label12", "Separator:", 597, 326, 49, 13);
  Label13 = label("Label13", "/", 95, 367, 5, 13);
  Label14 = label("Label14", "", 64, 368, 3, 13);
  Label15 = label("Label15", "", 110, 368, 3, 13);

  Label16 = new ClickableLabel("Get Updated Here!", this);
  place(Label16, "Label16", 8, 7, 108, 13);
  MakeLink(Label16);
  {
    QPalette p = Label16->palette();
    p.setColor(QPalette::Window, Qt::white);
    Label16->setPalette(p);
    Label16->setAutoFillBackground(true);
  }
  connect(Label16, &ClickableLabel::clicked, this, &TForm1::Label16Click);

  Memo1 = new QPlainTextEdit(this);
  place(Memo1, "Memo1", 24, 156, 289, 149);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setTabChangesFocus(true);
  Memo1->setPlainText("squidoo\nhubpages\nsquidoo hubpages");

  RadioGroup1 = new QGroupBox("Check Google:", this);
  place(RadioGroup1, "RadioGroup1", 328, 258, 297, 41);

  auto checkBox = [&](const char* name, const char* caption, bool checked, int left, int top,
                      int width) {
    auto* c = new QCheckBox(caption, this);
    place(c, name, left, top, width, 17);
    c->setChecked(checked);
    return c;
  };
  CheckBox1 = checkBox("CheckBox1", "Squidoo lenses", true, 328, 155, 97);
  CheckBox2 = checkBox("CheckBox2", "HubPages", true, 456, 155, 97);
  CheckBox3 = checkBox("CheckBox3", "Standard", true, 328, 197, 97);
  CheckBox4 = checkBox("CheckBox4", "Dashes", true, 432, 197, 97);
  CheckBox5 = checkBox("CheckBox5", "Underscores", true, 536, 197, 97);
  CheckBox6 = checkBox("CheckBox6", "Check Yahoo for link popularity", false, 328, 234, 169);
  connect(CheckBox1, &QCheckBox::toggled, this,
          [this](bool on) { tables_.SetSiteSelected(kLensSite, on); });
  connect(CheckBox2, &QCheckBox::toggled, this,
          [this](bool on) { tables_.SetSiteSelected(kHubSite, on); });

  RadioButton1 = new QRadioButton("With quotes", this);
  place(RadioButton1, "RadioButton1", 338, 276, 80, 17);
  RadioButton1->setChecked(true);
  RadioButton2 = new QRadioButton("Without quotes", this);
  place(RadioButton2, "RadioButton2", 430, 275, 96, 17);

  auto button = [&](const char* name, const char* caption, int left, int top) {
    auto* b = new QPushButton(caption, this);
    place(b, name, left, top, 75, 25);
    // A focused button takes Enter itself, as push buttons do on the desktop.
    b->setAutoDefault(true);
    return b;
  };
  Button1 = button("Button1", "Start!", 24, 320);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  Button2 = button("Button2", "Pause", 232, 320);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

  Edit1 = new QLineEdit(this);
  place(Edit1, "Edit1", 328, 320, 177, 21);
  Edit1->setReadOnly(true);

  Button3 = button("Button3", "Browse...", 510, 319);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);

  Edit5 = new QLineEdit(this);
  place(Edit5, "Edit5", 505, 236, 129, 21);

  ComboBox1 = new QComboBox(this);
  place(ComboBox1, "ComboBox1", 640, 235, 89, 22);
  ComboBox1->addItems({"SOCKS v4", "SOCKS v5", "HTTP"});
  ComboBox1->setCurrentIndex(2);
  ComboBox1->setEditable(false);

  ProgressBar1 = new QProgressBar(this);
  place(ProgressBar1, "ProgressBar1", 143, 366, 441, 16);
  ProgressBar1->setTextVisible(false);
  SetProgress(0, 0);

  lensModel_ = new GridModel(this);
  hubModel_ = new GridModel(this);
  StringGrid1 = new QTableView(this);
  place(StringGrid1, "StringGrid1", 8, 406, 721, 120);
  SetUpGrid(StringGrid1, lensModel_);
  StringGrid2 = new QTableView(this);
  place(StringGrid2, "StringGrid2", 11, 544, 721, 120);
  SetUpGrid(StringGrid2, hubModel_);

  Edit2 = new QLineEdit("3", this);
  place(Edit2, "Edit2", 640, 280, 57, 21);
  Edit3 = new QLineEdit(",", this);
  place(Edit3, "Edit3", 654, 323, 17, 21);

  RadioButton3 = new QRadioButton("Do not check", this);
  place(RadioButton3, "RadioButton3", 534, 275, 83, 17);

  Button4 = button("Button4", "Stop", 128, 320);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);

  // Captions are never cut: a caption that needs more room than the layout
  // gives widens its control to the right, as labels that size themselves do.
  for (QWidget* w : std::initializer_list<QWidget*>{
           Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label9, Label11, Label10,
           Label12, Label16, Label8, CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6,
           RadioButton1, RadioButton2, RadioButton3}) {
    if (w->sizeHint().width() > w->width()) w->resize(w->sizeHint().width(), w->height());
  }

  // Tab order by the controls' tab numbers. The frame and the bar hold tab
  // numbers too but take no focus, so the keyboard passes over them.
  QWidget* tabOrder[] = {Memo1,     CheckBox1,    CheckBox2,    CheckBox3,   CheckBox4,
                         CheckBox5, CheckBox6,    RadioButton1, RadioButton2, Button1,
                         Button2,   Edit1,        Button3,      Edit5,       ComboBox1,
                         StringGrid1, StringGrid2, Edit2,       Edit3,       RadioButton3,
                         Button4};
  RadioGroup1->setFocusPolicy(Qt::NoFocus);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);
  for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i) {
    setTabOrder(tabOrder[i], tabOrder[i + 1]);
  }
}

void TForm1::SetUpGrid(QTableView* grid, GridModel* model) {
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
  grid->viewport()->installEventFilter(this);
  header->viewport()->installEventFilter(this);
  header->installEventFilter(this);
}

void TForm1::FormCreate() {
  QImage white(737, 129, QImage::Format_RGB32);
  white.fill(Qt::white);
  Image2->setPixmap(QPixmap::fromImage(white));
  const QStringList titles = {"Name", "Result", "Link", "Link Popularity", "Google Top 10"};
  lensModel_->SetHeaders(titles);
  hubModel_->SetHeaders(titles);
}

void TForm1::ShowDemoNotice(const QString& text) {
  auto* notice = new QLabel(text, this);
  notice->setObjectName("DemoNotice");
  notice->setGeometry(472, 7, 252, 13);
  notice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPalette p = notice->palette();
  p.setColor(QPalette::WindowText, QColor(110, 110, 110));
  notice->setPalette(p);
  notice->show();
}

void TForm1::Label8Click() { seams_.openAddress(addresses_.MakerSiteAddress); }
void TForm1::Label16Click() { seams_.openAddress(addresses_.ProductSiteAddress); }
void TForm1::Image1Click() { seams_.openAddress(addresses_.ProductSiteAddress); }

QStringList TForm1::KeywordLines() const {
  // The multi-line box's lines: a last line that is empty does not count.
  QStringList lines = Memo1->toPlainText().split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

void TForm1::Button1Click() {
  SortStateReset();

  // The previous rows are emptied through the selection rule: a site that
  // is not chosen keeps its table.
  const int previousRows = std::min(lensModel_->GridRowCount(), kTableRows);
  for (int column = 0; column < kColumnCount; ++column) {
    for (int row = 1; row < previousRows; ++row) {
      tables_.SetResultCell(kLensSite, column, row, "");
      tables_.SetResultCell(kHubSite, column, row, "");
    }
  }

  NameList.clear();
  const QStringList lines = KeywordLines();
  KeywordCount = static_cast<std::int32_t>(lines.size());

  // One message for every missing input.
  const bool siteChosen = CheckBox1->isChecked() || CheckBox2->isChecked();
  const NameFormats formats{CheckBox3->isChecked(), CheckBox4->isChecked(), CheckBox5->isChecked()};
  if (!siteChosen || formats.Count() == 0 || Edit1->text().isEmpty()) {
    seams_.showMessage(this, kMissingInput);
    return;
  }

  // The tables end at row 10000 and the window holds 301 workers: refuse
  // more before anything of the run is set up.
  std::vector<std::string> keywords;
  keywords.reserve(static_cast<std::size_t>(lines.size()));
  long long nameCount = 0;
  for (const QString& line : lines) {
    keywords.push_back(ToBytes(line));
    nameCount += static_cast<long long>(NamesOfKeyword(keywords.back(), formats).size());
  }
  if (nameCount > kMaxNames) {
    seams_.showMessage(this, QString("The keywords give %1 names, but one run can check at most %2 "
                                     "names. Please remove some keywords or name formats.")
                                 .arg(nameCount)
                                 .arg(kMaxNames));
    return;
  }
  if (auto threads = ReadIntegerText(ToBytes(Edit2->text())); threads && *threads > kMaxThreads) {
    seams_.showMessage(this, QString("The number of threads can be at most %1.").arg(kMaxThreads));
    return;
  }

  Button1->setEnabled(false);
  FormatCount = formats.Count();
  lensModel_->SetGridRowCount(KeywordCount * FormatCount + 1);
  hubModel_->SetGridRowCount(KeywordCount * FormatCount + 1);

  int row = 1;
  for (const std::string& keyword : keywords) {
    for (std::string& name : NamesOfKeyword(keyword, formats)) {
      tables_.SetResultCell(kLensSite, kNameColumn, row, name);
      tables_.SetResultCell(kHubSite, kNameColumn, row, name);
      NameList.push_back(std::move(name));
      ++row;
    }
  }

  TableRowCount = row;
  const int perSite = TableRowCount - 1;
  const int target = (CheckBox1->isChecked() && CheckBox2->isChecked()) ? 6 * perSite : 3 * perSite;
  SetProgress(progressPosition_, target);
  SetProgressLabel(Label15, target);
  SetProgressLabel(Label14, 0);

  // A thread count that is no integer ends Start here, with the names
  // listed and Start disabled until Stop.
  try {
    ThreadCount = IntegerTextOrThrow(ToBytes(Edit2->text()));
  } catch (const IntegerTextError& e) {
    seams_.showError(this, ErrorBoxText(e.what()));
    return;
  }

  lensModel_->SetGridRowCount(TableRowCount);
  hubModel_->SetGridRowCount(TableRowCount);

  StartRunThreads();
}

void TForm1::Button3Click() {
  const std::optional<QString> chosen = seams_.chooseSaveFile(this, lastDialogChoice_);
  if (!chosen) return;
  lastDialogChoice_ = *chosen;
  OutputFileName = WithCsvExtension(ToBytes(*chosen));
  Edit1->setText(FromBytes(OutputFileName));
}

std::optional<std::string> TForm1::SaveResults() {
  const std::string separator = ToBytes(Edit3->text());
  const std::string contents = FormatResults(tables_, TableRowCount, separator);
  return WriteResultsFile(OutputFileName, contents);
}

void TForm1::SetProgress(int position, int target) {
  progressTarget_ = target;
  progressPosition_ = std::clamp(position, 0, std::max(target, 0));
  // A maximum of 0 would make the bar a busy animation; an empty bar is meant.
  ProgressBar1->setRange(0, std::max(target, 1));
  ProgressBar1->setValue(progressPosition_);
}

void TForm1::SetProgressLabel(QLabel* label, int value) {
  const QString text = QString::number(value);
  if (label->text() == text) return;
  const bool wider = text.size() != label->text().size();
  label->setText(text);
  // Laying the text out again is costly at tens of thousands of steps; only
  // a change in the number of digits can change the width.
  if (wider) label->adjustSize();
}

QTableView* TForm1::GridOf(int site) const { return site == kLensSite ? StringGrid1 : StringGrid2; }
GridModel* TForm1::GridModelOf(int site) const { return site == kLensSite ? lensModel_ : hubModel_; }

std::pair<int, int> TForm1::GridCellAt(int site, QPoint position) const {
  QTableView* grid = GridOf(site);
  QHeaderView* header = grid->horizontalHeader();
  const QPoint inViewport = grid->viewport()->mapFrom(grid, position);
  const QPoint inHeader = header->mapFrom(grid, position);
  if (header->rect().contains(inHeader)) {
    const int column = header->logicalIndexAt(inHeader.x());
    if (column >= 0) return {column, 0};
    return {-1, -1};
  }
  if (!grid->viewport()->rect().contains(inViewport)) return {-1, -1};
  const QModelIndex index = grid->indexAt(inViewport);
  if (!index.isValid()) return {-1, -1};
  return {index.column(), index.row() + 1};
}

void TForm1::StringGrid1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
  GridMouseDown(kLensSite, QPoint(x, y));
}

void TForm1::StringGrid2MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
  GridMouseDown(kHubSite, QPoint(x, y));
}

void TForm1::GridMouseDown(int site, QPoint position) {
  const auto [column, row] = GridCellAt(site, position);
  if (row == 0) {
    SortGridColumn(site, column);
  } else if (row > 0 && column == kLinkColumn) {
    seams_.openAddress(tables_.BuildResultLink(site, kLinkColumn, row));
  }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Every press counts, whatever the button; the second press of a double
  // click arrives as a double-click event and counts as a press of its own.
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
    for (int site : {kLensSite, kHubSite}) {
      QTableView* grid = GridOf(site);
      QHeaderView* header = grid->horizontalHeader();
      if (watched != grid->viewport() && watched != header->viewport() && watched != header) {
        continue;
      }
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint inGrid =
          static_cast<QWidget*>(watched)->mapTo(grid, mouse->position().toPoint());
      if (site == kLensSite) {
        StringGrid1MouseDown(mouse->button(), mouse->modifiers(), inGrid.x(), inGrid.y());
      } else {
        StringGrid2MouseDown(mouse->button(), mouse->modifiers(), inGrid.x(), inGrid.y());
      }
      break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // The window's default button: Enter that no control took presses Start.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (Button1->isEnabled()) Button1->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TForm1::Button2Click() {
  if (Button2->text() == "Pause") {
    if (auto failure = SaveResults()) {
      seams_.showError(this, ErrorBoxText(*failure));
      return;
    }
    if (run_) run_->Run().Pause();
    Button2->setText("Resume");
  } else {
    if (run_) run_->Run().Resume();
    Button2->setText("Pause");
  }
}

void TForm1::Button4Click() {
  Button1->setEnabled(true);
  const std::optional<std::string> failure = SaveResults();
  // Marks the run stopped under TableLock: from here on no thread of it
  // writes a cell, steps the progress or queues an address.
  if (run_) run_->Run().Stop();
  SetProgress(0, progressTarget_);
  if (failure) seams_.showError(this, ErrorBoxText(*failure));
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing abandons a run without a question and without saving.
  StopRunAndWait();
  event->accept();
}

void TForm1::SortStateReset() { SortState.Reset(); }

void TForm1::SortGridColumn(int site, int column) {
  // Runs to its end before the window takes the next input; workers that
  // want to write meanwhile wait for TableLock.
  SortByColumn(tables_, SortState, site, column, GridModelOf(site)->GridRowCount());
}

void TForm1::StartRunThreads() {
  threads_.ReapEnded();
  RunData data;
  data.NameList = NameList;
  data.TableRowCount = TableRowCount;
  data.KeywordCount = KeywordCount;
  data.ThreadCount = ThreadCount;
  run_ = std::make_shared<RunContext>(tables_, controls_, threads_, random_, seams_.workers,
                                      std::move(data));
  run_->SetStepPoster(
      [this, run = std::weak_ptr<RunContext>(run_)](int delta) { PostStep(run, delta); });

  auto splitter = std::make_unique<TMainThread>(run_);
  MainThread = splitter->Handle();
  threads_.Start(std::move(splitter));
  auto search = std::make_unique<TGoogleThread>(run_);
  GoogleThread = search->Handle();
  threads_.Start(std::move(search));
  auto links = std::make_unique<TYahooThread>(run_);
  YahooThread = links->Handle();
  threads_.Start(std::move(links));
}

void TForm1::PostStep(std::weak_ptr<RunContext> run, int delta) {
  bool queue = false;
  {
    std::lock_guard lock(stepMutex_);
    pendingSteps_.push_back({std::move(run), delta});
    queue = !stepsQueued_;
    stepsQueued_ = true;
  }
  if (queue) QMetaObject::invokeMethod(stepTimer_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void TForm1::ApplyPendingSteps() {
  std::vector<PendingStep> steps;
  {
    std::lock_guard lock(stepMutex_);
    steps.swap(pendingSteps_);
    stepsQueued_ = false;
  }
  // Each step is still its own action; a step of a run stopped meanwhile is
  // dropped.
  for (const PendingStep& step : steps) {
    const std::shared_ptr<RunContext> live = step.run.lock();
    if (live && !live->Run().IsStopped()) StepProgress(step.delta);
  }
}

ThreadHandle TForm1::WorkThread(int slot) const {
  if (!run_ || slot < 0 || slot >= kMaxWorkThreads) return {};
  return run_->WorkThreads()[static_cast<std::size_t>(slot)].Get();
}

void TForm1::StepProgress(int delta) {
  SetProgress(progressPosition_ + delta, progressTarget_);
  SetProgressLabel(Label14, progressPosition_);
  SetProgressLabel(Label15, progressTarget_);
  // A save that fails here is dropped: the next step, Pause or Stop tries again.
  if (progressPosition_ >= progressTarget_) SaveResults();
}

void TForm1::KeepControlCopies() {
  auto keepProxy = [this] {
    controls_.SetProxy({ToBytes(Edit5->text()), ComboBox1->currentIndex()});
  };
  auto keepKeywords = [this] {
    std::vector<std::string> lines;
    for (const QString& line : KeywordLines()) lines.push_back(ToBytes(line));
    controls_.SetKeywordLines(std::move(lines));
  };
  connect(CheckBox6, &QCheckBox::toggled, this, [this](bool on) { controls_.SetLinkPopularity(on); });
  connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) { controls_.SetWithQuotes(on); });
  connect(RadioButton3, &QRadioButton::toggled, this, [this](bool on) { controls_.SetDoNotCheck(on); });
  connect(Memo1, &QPlainTextEdit::textChanged, this, keepKeywords);
  connect(Edit5, &QLineEdit::textChanged, this, keepProxy);
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, keepProxy);
  controls_.SetLinkPopularity(CheckBox6->isChecked());
  controls_.SetWithQuotes(RadioButton1->isChecked());
  controls_.SetDoNotCheck(RadioButton3->isChecked());
  keepKeywords();
  keepProxy();
}

void TForm1::OnCellsChanged(int site, int firstColumn, int firstRow, int lastColumn, int lastRow) {
  // Compared by id: asking Qt for the current thread would make it adopt
  // each of up to 301 worker threads on their first write.
  if (std::this_thread::get_id() == windowThread_) {
    RefreshGridCells(site, firstColumn, firstRow, lastColumn, lastRow);
    return;
  }
  bool queueFlush = false;
  {
    std::lock_guard lock(pendingMutex_);
    for (int column = firstColumn; column <= lastColumn; ++column) {
      for (int row = firstRow; row <= lastRow; ++row) pendingCells_.push_back({site, column, row});
    }
    queueFlush = !flushQueued_;
    flushQueued_ = true;
  }
  if (queueFlush) {
    QMetaObject::invokeMethod(refreshTimer_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
  }
}

void TForm1::FlushGridRefreshes() {
  std::vector<PendingCell> cells;
  {
    std::lock_guard lock(pendingMutex_);
    cells.swap(pendingCells_);
    flushQueued_ = false;
  }
  struct Rect {
    int c0 = kColumnCount, r0 = kTableRows, c1 = -1, r1 = -1;
  } changed[2];
  {
    // One hold for the whole copy; the views hear of it after the release.
    std::lock_guard hold(tables_.TableLock());
    for (const PendingCell& cell : cells) {
      const CellStore& store = tables_.StoreOf(cell.site);
      GridModelOf(cell.site)->SetCellQuietly(cell.column, cell.row,
                                             FromBytes(store.At(cell.column, cell.row)));
      Rect& r = changed[cell.site - 1];
      r.c0 = std::min(r.c0, cell.column);
      r.c1 = std::max(r.c1, cell.column);
      r.r0 = std::min(r.r0, cell.row);
      r.r1 = std::max(r.r1, cell.row);
    }
  }
  for (int site : {kLensSite, kHubSite}) {
    const Rect& r = changed[site - 1];
    if (r.c1 >= 0) GridModelOf(site)->AnnounceChanged(r.c0, r.r0, r.c1, r.r1);
  }
}

void TForm1::RefreshGridCells(int site, int firstColumn, int firstRow, int lastColumn, int lastRow) {
  GridModel* model = GridModelOf(site);
  lastRow = std::min(lastRow, model->GridRowCount() - 1);
  for (int column = firstColumn; column <= lastColumn; ++column) {
    for (int row = firstRow; row <= lastRow; ++row) {
      model->SetCellQuietly(column, row, FromBytes(tables_.StoredCell(site, column, row)));
    }
  }
  model->AnnounceChanged(firstColumn, firstRow, lastColumn, lastRow);
}

}  // namespace marloway
