#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>

#include "app/accessibility.h"
#include "app/band_lines.h"
#include "app/clickable_label.h"
#include "app/error_box_text.h"
#include "app/form_layout.h"
#include "app/grid_keys.h"
#include "app/grid_model.h"
#include "app/grid_press_filter.h"
#include "app/grid_sync.h"
#include "app/keyboard_rules.h"
#include "app/own_colours.h"
#include "app/process_limits.h"
#include "app/start_plan.h"
#include "app/window_fit.h"
#include "checks/google_thread.h"
#include "checks/work_thread.h"
#include "checks/yahoo_thread.h"
#include "tables/results_file.h"

namespace marloway {

namespace {

QString FromBytes(const std::string& bytes) { return QString::fromUtf8(bytes); }
std::string ToBytes(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

TForm1::TForm1(SiteAddresses addresses, FormSeams seams, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      addresses_(std::move(addresses)),
      seams_(FormSeams::DesktopWhereEmpty(std::move(seams))),
      tables_(addresses_),
      pacer_(kShowProgressMs, seams_.pacingMilliseconds,
             [this] {
               ShowProgress();
               RefreshRunState();
             }),
      frame_(kFrameMs, [this](std::vector<PendingStep>& steps) { DrainFrame(steps); }),
      saveOutcomes_(0,
                    [this](std::vector<ResultsWriter::Outcome>& outcomes) {
                      for (const ResultsWriter::Outcome& outcome : outcomes)
                        ShowSaveOutcome(outcome);
                    }),
      writer_([this](const ResultsWriter::Outcome& outcome) { saveOutcomes_.Post(outcome); }) {
  InstallAccessibleInterfaces();
  lensModel_ = new GridModel(tables_, SiteKind::kLens, this);
  hubModel_ = new GridModel(tables_, SiteKind::kHub, this);
  LayOutForm(*this, FromBytes(addresses_.MakerSiteAddress), lensModel_, hubModel_);
  for (SiteKind site : kSites) {
    SetGridLinks(GridOf(site), {kLinkColumn,
                                [this, site](int row) {
                                  return row <= kMaxNames ? FromBytes(tables_.BuildResultLink(
                                                                site, kLinkColumn, row))
                                                          : QString();
                                },
                                [this, site](int row) { OpenGridLink(site, row); }});
  }
  Label8->SetAddress(FromBytes(addresses_.MakerSiteAddress));
  Label16->SetAddress(FromBytes(addresses_.ProductSiteAddress));
  new ScreenFit(this, size(), pos());
  SetProgress(0, 0);
  band_ = new BandLines(this, Label16);
  runStateTimer_ = new QTimer(this);
  runStateTimer_->setInterval(1000);
  connect(runStateTimer_, &QTimer::timeout, this, &TForm1::RefreshRunState);
  ConnectHandlers();
  tables_.SetChangeWake([this] { frame_.Wake(); });
  threads_.SetStartGate(seams_.workers.threadStart);
  KeepControlCopies();
  FormCreate();
}

TForm1::~TForm1() {
  StopRunAndWait();
  // The grids read the tables, which go before the window's children do:
  // an open cell editor would hand its text to its model on the way out.
  delete StringGrid1;
  delete StringGrid2;
  delete lensModel_;
  delete hubModel_;
}

void TForm1::StopRunAndWait() {
  // No thread may outlive the tables, the controls' copies and the window.
  if (run_) run_->Run().Stop();
  threads_.JoinAll();
}

void TForm1::ConnectHandlers() {
  connect(Image1, &ClickableLabel::clicked, this, &TForm1::Image1Click);
  connect(Label8, &ClickableLabel::clicked, this, &TForm1::Label8Click);
  connect(Label16, &ClickableLabel::clicked, this, &TForm1::Label16Click);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(CheckBox1, &QCheckBox::toggled, this,
          [this](bool on) { tables_.SetSiteSelected(SiteKind::kLens, on); });
  connect(CheckBox2, &QCheckBox::toggled, this,
          [this](bool on) { tables_.SetSiteSelected(SiteKind::kHub, on); });
  new KeywordBoxKeys(Memo1);
  new GridPressFilter(StringGrid1,
                      [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at) {
                        StringGrid1MouseDown(button, shift, at.x(), at.y());
                      });
  new GridPressFilter(StringGrid2,
                      [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at) {
                        StringGrid2MouseDown(button, shift, at.x(), at.y());
                      });
  for (SiteKind site : kSites) {
    new GridKeys(GridOf(site),
                 {[this, site](int row) { GridCellPressed(site, kLinkColumn, row); },
                  [this, site](int column) { GridCellPressed(site, column, 0); },
                  [this, site](int row) {
                    return row > 0 && row <= kMaxNames
                               ? FromBytes(tables_.BuildResultLink(site, kLinkColumn, row))
                               : QString();
                  }});
  }
}

void TForm1::FormCreate() {
  // White in a light palette; the band follows the palette's base.
  Image2->setPixmap(BandPicture(QSize(737, 129), palette()));
  const QStringList titles = {"Name", "Result", "Link", "Link Popularity", "Google Top 10"};
  lensModel_->SetHeaders(titles);
  hubModel_->SetHeaders(titles);
}

void TForm1::ShowDemoNotice(const QString& text) {
  auto* notice = new QLabel(text, this);
  notice->setObjectName("DemoNotice");
  // Above the banner, which starts at 16.
  notice->setGeometry(472, 3, 252, 13);
  notice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ColourText(notice, OwnText::kFaintOnBand);
  notice->show();
}

void TForm1::Label8Click() { OpenAddress(addresses_.MakerSiteAddress); }
void TForm1::Label16Click() { OpenAddress(addresses_.ProductSiteAddress); }
void TForm1::Image1Click() { OpenAddress(addresses_.ProductSiteAddress); }

void TForm1::OpenAddress(const std::string& address) {
  band_->ForgetLinkFailure();
  seams_.openAddress(address, [window = QPointer<TForm1>(this), address] {
    if (window) window->band_->SetLinkFailure(FromBytes(address));
  });
}

std::vector<std::string> TForm1::KeywordLines() const {
  // The multi-line box's lines: a last line that is empty does not count.
  // The raw text keeps every character as typed (the plain text would turn
  // a no-break space into a space); its lines are the paragraphs, cut in
  // one UTF-8 copy of the whole text. Each line reads as it would alone:
  // the paragraph mark is no surrogate.
  const QByteArray text = Memo1->document()->toRawText().toUtf8();
  constexpr std::string_view kParagraphMark = "\xE2\x80\xA9";  // U+2029
  std::string_view rest(text.constData(), static_cast<std::size_t>(text.size()));
  std::size_t marks = 0;
  for (std::size_t at = rest.find(kParagraphMark); at != std::string_view::npos;
       at = rest.find(kParagraphMark, at + kParagraphMark.size()))
    ++marks;
  std::vector<std::string> lines;
  lines.reserve(marks + 1);
  for (;;) {
    const std::size_t end = rest.find(kParagraphMark);
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + kParagraphMark.size());
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

void TForm1::Button1Click() {
  // Start writes up to 100000 cells: the grids hear of them once, before
  // any box is shown and before the window takes its next event.
  auto refresh = qScopeGuard([this] { SyncGridsNow(); });
  SortStateReset();

  // The previous rows are emptied through the selection rule: a site that
  // is not chosen keeps its table.
  // One hold of TableLock for each run of writes: taking it per cell was
  // most of Start's time.
  const int previousRows = std::min(lensModel_->GridRowCount(), kTableRows);
  {
    std::lock_guard hold(tables_.TableLock());
    for (SiteKind site : kSites) tables_.ClearResultRows(site, 1, previousRows - 1);
  }

  NameList.clear();
  StartInput input;
  input.keywordLines = KeywordLines();
  input.lensSite = CheckBox1->isChecked();
  input.hubSite = CheckBox2->isChecked();
  input.formats = {CheckBox3->isChecked(), CheckBox4->isChecked(), CheckBox5->isChecked()};
  input.outputFileChosen = !Edit1->text().isEmpty();
  input.threadCountText = ToBytes(Edit2->text());
  input.openFileLimit = OpenFileLimit();
  StartPlan plan = PlanStart(input);

  KeywordCount = plan.keywordCount;
  if (plan.refusal) {
    SyncGridsNow();
    seams_.showMessage(this, FromBytes(*plan.refusal));
    return;
  }

  // A disabled Start would hand its focus to Pause, and the next Enter would
  // pause the run: the read-only path box takes no action on Enter.
  if (Button1->hasFocus()) Edit1->setFocus();
  Button1->setEnabled(false);
  FormatCount = plan.formatCount;
  // The views hear of the row count once: the names' count where the run
  // goes on, else every keyword's formats.
  SetGridRowCounts(plan.threadCount ? static_cast<int>(plan.names.size()) + 1
                                    : KeywordCount * FormatCount + 1);

  {
    std::lock_guard hold(tables_.TableLock());
    for (SiteKind site : kSites) tables_.SetResultColumn(site, kNameColumn, 1, plan.names);
  }
  NameList = std::move(plan.names);

  TableRowCount = static_cast<int>(NameList.size()) + 1;
  SetProgress(progressPosition_, plan.progressTarget);
  SetProgressLabel(Label15, plan.progressTarget);
  SetProgressLabel(Label14, 0);
  pacer_.Shown();

  // A thread count that is no integer ends Start here, with the names
  // listed and Start disabled until Stop.
  if (!plan.threadCount) {
    SyncGridsNow();
    startStoppedAtThreads_ = true;
    RefreshRunState();
    seams_.showError(this, ErrorBoxText(plan.threadCountError));
    return;
  }
  ThreadCount = *plan.threadCount;

  // The grids hear of Start's writes before any worker runs: a worker that
  // has just started may hold TableLock for milliseconds (the name index),
  // and what the workers write reaches the grids with the next frame.
  refresh.dismiss();
  SyncGridsNow();
  if (const std::optional<std::string> failure = StartRunThreads()) {
    Button1->setEnabled(true);
    RefreshRunState();
    seams_.showError(this, ErrorBoxText("The run could not start its threads: " + *failure));
    return;
  }
  pagesTotal_ = (TableRowCount - 1) * (int(input.lensSite) + int(input.hubSite));
  separatorClash_ =
      KeywordsHoldingSeparator(input.keywordLines, NameList, input.formats, ToBytes(Edit3->text()));
  savedAtTarget_ = false;
  heldSave_ = 0;
  heldSavedTo_.clear();
  runClock_.Start(seams_.windowMilliseconds());
  lastPhase_ = RunFigures::Phase::kNone;
  RefreshRunState();
  runStateTimer_->start();
}

void TForm1::Button3Click() {
  const std::optional<QString> chosen = seams_.chooseSaveFile(this, lastDialogChoice_);
  if (!chosen) return;
  lastDialogChoice_ = *chosen;
  OutputFileName = WithCsvExtension(ToBytes(*chosen));
  Edit1->setText(FromBytes(OutputFileName));
  band_->ForgetStaleSaveFailure();
  RefreshRunState();
}

std::uint64_t TForm1::SaveResults() {
  const std::string separator = ToBytes(Edit3->text());
  lastSaveSubmitted_ =
      writer_.Submit(OutputFileName, FormatResults(tables_, TableRowCount, separator));
  return lastSaveSubmitted_;
}

void TForm1::ShowSaveOutcome(const ResultsWriter::Outcome& outcome) {
  pacer_.Flush();
  // Outcomes of the writer thread can arrive after a later save's.
  if (outcome.save < lastSaveShown_) return;
  lastSaveShown_ = outcome.save;
  band_->SetSaveFailure(outcome.failure, outcome.earlierResultsIn, outcome.path);
  if (!outcome.failure) {
    lastSavedPath_ = outcome.path;
    lastSaveWithoutCopy_ = outcome.rewroteWithoutCopy;
  }
  // A later save holds the press's contents and more; a failed one says so
  // in its own notice.
  if (heldSave_ != 0 && outcome.save >= heldSave_) {
    heldSavedTo_ = outcome.failure ? std::string() : outcome.path;
    heldWithoutCopy_ = outcome.rewroteWithoutCopy;
  }
  savedAtTarget_ = !outcome.failure && progressTarget_ > 0 && progressPosition_ >= progressTarget_;
  const bool pressSettled = std::erase_if(pressSavesOwed_, [&outcome](std::uint64_t save) {
                              return save <= outcome.save;
                            }) > 0;
  if (pauseOfCaption_ != 0 && pauseOfCaption_ <= outcome.save) {
    if (outcome.failure) {
      // The Pause ends there: the run goes on, as if it had not been pressed.
      if (run_) run_->Run().Resume();
      runClock_.Resume(seams_.windowMilliseconds());
      Button2->setText("Pause");
    }
    pauseOfCaption_ = 0;
  }
  RefreshRunState();
  // Last: the box's own event loop may bring the next outcome.
  if (pressSettled && outcome.failure) seams_.showError(this, ErrorBoxText(*outcome.failure));
}

void TForm1::FlushSaves() {
  writer_.Flush();
  saveOutcomes_.DrainNow();
}

void TForm1::SetProgress(int position, int target) {
  progressTarget_ = target;
  progressPosition_ = std::clamp(position, 0, std::max(target, 0));
  // A maximum of 0 would make the bar a busy animation; an empty bar is meant.
  ProgressBar1->setRange(0, std::max(target, 1));
  ProgressBar1->setValue(progressPosition_);
}

void TForm1::ShowProgress() {
  SetProgressLabel(Label14, progressPosition_);
  SetProgressLabel(Label15, progressTarget_);
  // Last: a change the bar can show it paints at once, and then the labels'
  // change with it, in one paint of the window rather than two.
  ProgressBar1->setValue(progressPosition_);
}

void TForm1::SetProgressLabel(QLabel* label, int value) {
  const QString text = QString::number(value);
  if (label->text() == text) return;
  const bool wider = text.size() != label->text().size();
  label->setText(text);
  // Laying the text out again is costly at tens of thousands of steps; only
  // a change in the number of digits can change the width. A fixed size
  // also spares the window a layout request at every other change.
  if (wider) label->setFixedSize(label->sizeHint());
}

QTableView* TForm1::GridOf(SiteKind site) const {
  return site == SiteKind::kLens ? StringGrid1 : StringGrid2;
}
GridModel* TForm1::GridModelOf(SiteKind site) const {
  return site == SiteKind::kLens ? lensModel_ : hubModel_;
}

std::pair<int, int> TForm1::GridCellAt(SiteKind site, QPoint position) const {
  return marloway::GridCellAt(GridOf(site), position);
}

void TForm1::StringGrid1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
  GridMouseDown(SiteKind::kLens, QPoint(x, y));
}

void TForm1::StringGrid2MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
  GridMouseDown(SiteKind::kHub, QPoint(x, y));
}

void TForm1::GridMouseDown(SiteKind site, QPoint position) {
  const auto [column, row] = GridCellAt(site, position);
  GridCellPressed(site, column, row);
}

void TForm1::GridCellPressed(SiteKind site, int column, int row) {
  if (row == 0) {
    SortGridColumn(site, column);
  } else if (column == kLinkColumn) {
    OpenGridLink(site, row);
  }
}

void TForm1::OpenGridLink(SiteKind site, int row) {
  if (row > 0 && row <= kMaxNames) OpenAddress(tables_.BuildResultLink(site, kLinkColumn, row));
}

bool TForm1::event(QEvent* event) {
  const bool taken = QWidget::event(event);
  if (event->type() == QEvent::Paint && !painted_) {
    painted_ = true;
    // The tables' storage is made next, not before the first paint.
    QTimer::singleShot(0, this, [this] { tables_.Prepare(); });
  }
  return taken;
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // The window's default button: Enter that no control took presses Start.
  if (IsDefaultButtonKey(*event)) {
    if (Button1->isEnabled()) Button1->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TForm1::Button2Click() {
  // The run is held at once; the save's outcome, which may wait for a slow
  // disk or reader, shows when it arrives.
  heldSavedTo_.clear();
  if (Button2->text() == "Pause") {
    pauseOfCaption_ = SaveResults();
    heldSave_ = pauseOfCaption_;
    pressSavesOwed_.push_back(pauseOfCaption_);
    if (run_) run_->Run().Pause();
    runClock_.Pause(seams_.windowMilliseconds());
    Button2->setText("Resume");
  } else {
    pauseOfCaption_ = 0;
    heldSave_ = 0;
    if (run_) run_->Run().Resume();
    runClock_.Resume(seams_.windowMilliseconds());
    Button2->setText("Pause");
  }
  pacer_.Flush();
  RefreshRunState();
}

void TForm1::Button4Click() {
  Button1->setEnabled(true);
  heldSave_ = SaveResults();
  heldSavedTo_.clear();
  pressSavesOwed_.push_back(heldSave_);
  // Marks the run stopped under TableLock: from here on no thread of it
  // writes a cell, steps the progress or queues an address.
  if (run_) run_->Run().Stop();
  // The labels say where the run ended, before the bar empties.
  pacer_.Flush();
  SetProgress(0, progressTarget_);
  startStoppedAtThreads_ = false;
  RefreshRunState();
  runStateTimer_->stop();
}

RunFigures TForm1::CurrentRunFigures(bool counts) const {
  using Phase = RunFigures::Phase;
  RunFigures f;
  if (startStoppedAtThreads_) {
    f.phase = Phase::kStartStoppedAtThreads;
    return f;
  }
  if (!run_) return f;
  const RunState state = run_->Run().State();
  if (state == RunState::Stopped || state == RunState::Paused) {
    f.phase = state == RunState::Stopped ? Phase::kStopped : Phase::kPaused;
    f.resultsFile = heldSavedTo_;
    f.rewroteWithoutCopy = heldWithoutCopy_;
    return f;
  }
  RunTally& tally = run_->Tally();
  const int pagesChecked = tally.pagesChecked.load(std::memory_order_relaxed);
  // The last save must have come after the last of the work: steps past the
  // target arrive while names are still unchecked.
  if (savedAtTarget_ && lastSaveShown_ >= lastSaveSubmitted_ && RunWorkIsOver(*run_, MainThread)) {
    f.phase = Phase::kDone;
    f.resultsFile = lastSavedPath_;
    f.rewroteWithoutCopy = lastSaveWithoutCopy_;
  } else {
    f.pagesLeft = std::max(pagesTotal_ - pagesChecked - tally.workerStarts.Read().pages, 0);
    f.noAvailabilityWorker = ThreadCount < 1 && f.pagesLeft > 0;
    bool pageWorkerLeft = !MainThread.HasEnded();
    for (int slot = 0; slot < std::min(ThreadCount, kMaxWorkThreads) && !pageWorkerLeft; ++slot) {
      pageWorkerLeft = !WorkThread(slot).HasEnded();
    }
    f.phase = f.pagesLeft > 0 && pagesChecked == 0 && !pageWorkerLeft && !f.noAvailabilityWorker
                  ? Phase::kNoPageChecked
                  : Phase::kRunning;
  }
  if (!counts) return f;
  f.pagesChecked = pagesChecked;
  f.pageFailures = tally.pageFailures.Read();
  f.workerStarts = tally.workerStarts.Read();
  f.proxyInUse = !controls_.Proxy().text.empty();
  f.separatorClash = separatorClash_;
  if (f.phase == Phase::kDone) return f;
  f.pagesTotal = pagesTotal_;
  if (f.phase == Phase::kNoPageChecked) {
    f.proxyPortFails = ProxyPortFails(controls_.Proxy());
    return f;
  }
  const std::int64_t elapsedMs = runClock_.ElapsedMs(seams_.windowMilliseconds());
  f.pagesSeconds = SecondsLeft(f.pagesLeft, pagesChecked, elapsedMs, std::nullopt);
  const int searched = tally.keywordsSearched.load(std::memory_order_relaxed);
  f.keywordsLeft = std::max(KeywordCount - searched, 0);
  f.keywordsSeconds =
      SecondsLeft(f.keywordsLeft, searched, elapsedMs,
                  RadioButton3->isChecked() ? kSearchSkippedPacingMs : kSearchPacingMs);
  f.linkPopularityOn = CheckBox6->isChecked();
  f.linksQueued = LinksLeft(*run_);
  if (f.linkPopularityOn) f.linksSeconds = SecondsLeft(f.linksQueued, 0, 0, kLinkPacingMs);
  return f;
}

void TForm1::RefreshRunState() {
  const std::int64_t now = seams_.windowMilliseconds();
  // Called at every batch: the counts are worked out only when the line may
  // show them, once a second; a change of phase or of the file it names
  // shows at once.
  const bool countsDue = now - lastRunStateMs_ >= 1000;
  if (!countsDue) {
    const RunFigures phase = CurrentRunFigures(false);
    if (phase.phase == lastPhase_ && phase.resultsFile == lastResultsFile_ &&
        phase.rewroteWithoutCopy == lastWithoutCopy_)
      return;
  }
  const RunFigures figures = CurrentRunFigures(true);
  lastPhase_ = figures.phase;
  lastResultsFile_ = figures.resultsFile;
  lastWithoutCopy_ = figures.rewroteWithoutCopy;
  lastRunStateMs_ = now;
  band_->SetRunState(FromBytes(RunStateText(figures)),
                     {FromBytes(figures.resultsFile), FromBytes(figures.separatorClash.first)});
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing abandons a run without a question and without saving.
  StopRunAndWait();
  event->accept();
}

void TForm1::SortStateReset() {
  SortState.Reset();
  for (SiteKind site : kSites) ShowSortMark(GridOf(site), -1, true);
}

void TForm1::SortGridColumn(SiteKind site, int column) {
  // Runs to its end before the window takes the next input; workers that
  // want to write meanwhile wait for TableLock.
  SortByColumn(tables_, SortState, site, column, GridModelOf(site)->GridRowCount());
  SyncGridsNow();
  // The direction just used is the one before the flip.
  ShowSortMark(GridOf(site), column, SortState.At(site, column) == 2);
}

std::optional<std::string> TForm1::StartRunThreads() {
  threads_.ReapEnded();
  RunData runData;
  runData.NameList = NameList;
  runData.TableRowCount = TableRowCount;
  runData.KeywordCount = KeywordCount;
  runData.ThreadCount = ThreadCount;
  run_ = std::make_shared<RunContext>(tables_, controls_, threads_, random_, seams_.workers,
                                      std::move(runData));
  run_->SetStepPoster([this, run = std::weak_ptr<RunContext>(run_)](int delta) {
    frame_.Post({run, delta});
  });

  // A run without one of its own threads is no run: the ones already going
  // are stopped and waited for, which is prompt once the run is stopped.
  auto start = [this](std::unique_ptr<WorkerThread> thread, ThreadHandle& handle) {
    handle = thread->Handle();
    std::optional<std::string> failure = threads_.Start(std::move(thread)).failure;
    if (failure) StopRunAndWait();
    return failure;
  };
  if (auto failure = start(std::make_unique<TMainThread>(run_), MainThread)) return failure;
  if (auto failure = start(std::make_unique<TGoogleThread>(run_), GoogleThread)) return failure;
  return start(std::make_unique<TYahooThread>(run_), YahooThread);
}

void TForm1::DrainFrame(const std::vector<PendingStep>& steps) {
  SyncGridsNow();
  if (steps.empty()) return;
  // Each step is still its own action with its own target test; a step of
  // a run stopped meanwhile is dropped.
  bool saveDue = false;
  bool stepped = false;
  for (const PendingStep& step : steps) {
    const std::shared_ptr<RunContext> live = step.run.lock();
    if (live && !live->Run().IsStopped()) {
      live->Tally().stepsTaken.fetch_add(1);
      saveDue |= AdvanceProgress(step.delta);
      stepped = true;
    }
  }
  if (saveDue) SaveResults();
  // The bar and the labels show where a batch ended, and at most once per
  // interval: one change to paint and for a screen reader to speak, not
  // one per step or per batch. A batch that moved nothing shows nothing.
  if (!stepped) return;
  if (saveDue) {
    pacer_.ShowNow();
  } else if (progressPosition_ != ProgressBar1->value()) {
    pacer_.Behind();
  }
}

void TForm1::SyncGridsNow() { SyncGrids(tables_, *lensModel_, *hubModel_); }

ThreadHandle TForm1::WorkThread(int slot) const {
  if (!run_ || slot < 0 || slot >= kMaxWorkThreads) return {};
  return run_->WorkThreads()[static_cast<std::size_t>(slot)].Get();
}

void TForm1::StepProgress(int delta) {
  const bool saveDue = AdvanceProgress(delta);
  ShowProgress();
  pacer_.Shown();
  if (saveDue) SaveResults();
}

bool TForm1::AdvanceProgress(int delta) {
  progressPosition_ = std::clamp(progressPosition_ + delta, 0, std::max(progressTarget_, 0));
  return progressPosition_ >= progressTarget_;
}

void TForm1::KeepControlCopies() {
  auto keepProxy = [this] {
    controls_.SetProxy({ToBytes(Edit5->text()), ComboBox1->currentIndex()});
  };
  auto keepKeywords = [this] { controls_.SetKeywordLines(KeywordLines()); };
  connect(CheckBox6, &QCheckBox::toggled, this,
          [this](bool on) { controls_.SetLinkPopularity(on); });
  connect(RadioButton1, &QRadioButton::toggled, this,
          [this](bool on) { controls_.SetWithQuotes(on); });
  connect(RadioButton3, &QRadioButton::toggled, this,
          [this](bool on) { controls_.SetDoNotCheck(on); });
  connect(Memo1, &QPlainTextEdit::textChanged, this, keepKeywords);
  connect(Edit5, &QLineEdit::textChanged, this, keepProxy);
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, keepProxy);
  controls_.SetLinkPopularity(CheckBox6->isChecked());
  controls_.SetWithQuotes(RadioButton1->isChecked());
  controls_.SetDoNotCheck(RadioButton3->isChecked());
  keepKeywords();
  keepProxy();
}

void TForm1::SetGridRowCounts(int rows) {
  // Rows that come back show what the table holds for them, as every row
  // does; rows past the table's last show nothing.
  for (SiteKind site : kSites) GridModelOf(site)->SetGridRowCount(rows);
}

}  // namespace marloway
