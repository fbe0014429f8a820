#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "app/cross_thread_batch.h"
#include "app/form_seams.h"
#include "app/progress_pacer.h"
#include "app/run_state.h"
#include "app/run_work.h"
#include "app/start_up_warmth.h"
#include "checks/control_copies.h"
#include "checks/run_context.h"
#include "checks/shared_random.h"
#include "checks/worker_thread.h"
#include "tables/column_sort.h"
#include "tables/results_writer.h"
#include "tables/site_addresses.h"
#include "tables/site_tables.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;

namespace marloway {

class BandLines;
class ClickableLabel;
class GridModel;

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(SiteAddresses addresses, FormSeams seams = FormSeams::Desktop(),
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, in creation order. Labels and pictures created later are drawn
  // over earlier ones.
  QLabel* Image2;           // (no caption: the white band behind the banner)
  ClickableLabel* Image1;   // (the banner picture; opens ProductSiteAddress)
  QLabel* Label1;           // "Enter keywords:"
  QLabel* Label2;           // "Look for:"
  QLabel* Label3;           // "Search format:"
  QLabel* Label4;           // "Others:"
  QLabel* Label5;           // "Squidoo results:"
  QLabel* Label6;           // "Hubpages results:"
  QLabel* Label7;           // "Save results to:"
  QLabel* Label9;           // "Proxy (leave blank if not needed):"
  QLabel* Label11;          // "Type"
  ClickableLabel* Label8;   // (MakerSiteAddress, as a link)
  QLabel* Label10;          // "Number of threads:"
  QLabel* Label12;          // "Separator:"
  QLabel* Label13;          // "/"
  QLabel* Label14;          // "" (the progress position)
  QLabel* Label15;          // "" (the progress target)
  ClickableLabel* Label16;  // "Get Updated Here!"
  QPlainTextEdit* Memo1;    // (the keywords, one a line)
  QGroupBox* RadioGroup1;   // "Check Google:"; only the frame: the radio buttons are the window's
  QCheckBox* CheckBox1;     // "Squidoo lenses"
  QCheckBox* CheckBox2;     // "HubPages"
  QCheckBox* CheckBox3;     // "Standard"
  QCheckBox* CheckBox4;     // "Dashes"
  QCheckBox* CheckBox5;     // "Underscores"
  QCheckBox* CheckBox6;     // "Check Yahoo for link popularity"
  QRadioButton* RadioButton1;  // "With quotes"
  QRadioButton* RadioButton2;  // "Without quotes"
  QPushButton* Button1;        // "Start!"
  QPushButton* Button2;        // "Pause", or "Resume" while paused
  QLineEdit* Edit1;            // (the results file's path, read-only)
  QPushButton* Button3;        // "Browse..."
  QLineEdit* Edit5;            // (the proxy's address)
  QComboBox* ComboBox1;        // "SOCKS v4", "SOCKS v5", "HTTP"
  QProgressBar* ProgressBar1;  // (the progress bar)
  QTableView* StringGrid1;     // (the lens site's results)
  QTableView* StringGrid2;     // (the hub site's results)
  QLineEdit* Edit2;            // "3" (the number of threads)
  QLineEdit* Edit3;            // "," (the separator)
  QRadioButton* RadioButton3;  // "Do not check"
  QPushButton* Button4;        // "Stop"
  // SaveDialog1 is the chooseSaveFile seam: a dialog exists only while shown.

  // Handlers.
  void FormCreate();
  void Label8Click();
  void Button1Click();
  void Image1Click();
  void Button3Click();
  void StringGrid1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void Button2Click();
  void StringGrid2MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
  void Label16Click();
  void Button4Click();

  // A quiet line in the top band, for the offline demo to say what it is.
  void ShowDemoNotice(const QString& text);

  // Takes the results as they are now and hands them to the writer thread;
  // returns the save's number. How it went shows when the outcome arrives;
  // a failure stays in the top band until a save succeeds.
  std::uint64_t SaveResults();

  // Waits until the saves handed to the writer thread are on disk and the
  // window shows how they went.
  void FlushSaves();

  // Carries out at once the steps and the cell changes that the workers
  // have posted, as the next batch would.
  void TakeWorkerNews() { frame_.DrainNow(); }

  // The line in the top band that says a save failed, and the run-state line.
  BandLines& Band() { return *band_; }

  // One progress step, on the window's thread.
  void StepProgress(int delta);

  // The current run, or nothing before the first Start.
  std::shared_ptr<RunContext> CurrentRun() const { return run_; }
  // Every thread started by this window that has not been reaped.
  ThreadGroup& Threads() { return threads_; }

  // The grid of a site and its model.
  QTableView* GridOf(SiteKind site) const;
  GridModel* GridModelOf(SiteKind site) const;
  // The grid cell at a position relative to the grid, as (column, row) with
  // the header row as row 0; (-1, -1) outside every cell.
  std::pair<int, int> GridCellAt(SiteKind site, QPoint position) const;

  SiteTables& Tables() { return tables_; }
  const SiteAddresses& Addresses() const { return addresses_; }

  // Run data.
  std::string OutputFileName;
  std::int32_t TableRowCount = 0;
  std::int32_t FormatCount = 0;
  std::int32_t KeywordCount = 0;
  std::int32_t ThreadCount = 0;
  std::vector<std::string> NameList;
  marloway::SortState SortState;
  ThreadHandle MainThread;
  ThreadHandle GoogleThread;
  ThreadHandle YahooThread;
  // The current run's availability workers; empty slots before a run.
  ThreadHandle WorkThread(int slot) const;

  // The progress bar's target and position as the run counts them; the bar
  // shows an empty bar for a target of 0 rather than a busy animation.
  int ProgressTarget() const { return progressTarget_; }
  int ProgressPosition() const { return progressPosition_; }

  static constexpr int kMaxThreads = kMaxWorkThreads;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ConnectHandlers();
  void GridMouseDown(SiteKind site, QPoint position);
  void OpenGridLink(SiteKind site, int row);
  // Through the open seam; a failure is said in the band.
  void OpenAddress(const std::string& address);
  // A press on a grid cell, or the keys that stand for one.
  void GridCellPressed(SiteKind site, int column, int row);
  void SetProgress(int position, int target);
  void SetProgressLabel(QLabel* label, int value);
  void SetGridRowCounts(int rows);
  std::vector<std::string> KeywordLines() const;
  void SortStateReset();
  void SortGridColumn(SiteKind site, int column);
  // The system's reason when one of the run's own threads cannot start; then
  // no thread of the run is left going.
  std::optional<std::string> StartRunThreads();
  void StopRunAndWait();
  void KeepControlCopies();

  // First, so that its thread runs while the controls are made.
  StartUpWarmth warmth_;
  SiteAddresses addresses_;
  FormSeams seams_;
  SiteTables tables_;
  bool painted_ = false;
  GridModel* lensModel_;
  GridModel* hubModel_;
  QString lastDialogChoice_;
  int progressTarget_ = 0;
  int progressPosition_ = 0;

  // Changed cells and progress steps reach the window at most ten times a
  // second, in one batch: a flood of writes and steps costs one refresh of
  // the grids per batch, and each step is still carried out on its own, in
  // arrival order. Nothing a user does waits for a batch (Start, a sort and
  // the saves of Pause and Stop read the tables themselves), and a batch
  // every 16 ms kept the window's thread awake six times as often.
  static constexpr int kFrameMs = 100;
  // The bar, the two labels and the run-state line follow at the pace eyes
  // can, and at once at each command: a label's new text costs a paint
  // pass of the window.
  static constexpr int kShowProgressMs = 100;
  ProgressPacer pacer_;
  struct PendingStep {
    std::weak_ptr<RunContext> run;
    int delta;
  };
  void DrainFrame(const std::vector<PendingStep>& steps);
  void SyncGridsNow();
  CrossThreadBatch<PendingStep> frame_;

  // The saves at and after the target: a snapshot of both tables taken here,
  // put on disk by the writer thread; steps that arrive in one batch make
  // one snapshot. AdvanceProgress counts a step and tests the target; the
  // bar and the labels show the count at ShowProgress.
  bool AdvanceProgress(int delta);
  void ShowProgress();
  void ShowSaveOutcome(const ResultsWriter::Outcome& outcome);
  BandLines* band_;
  std::uint64_t lastSaveShown_ = 0;
  std::uint64_t lastSaveSubmitted_ = 0;
  // Saves of Pause and Stop presses whose outcome has not arrived: a failed
  // one shows its box then. A later save's outcome settles an earlier one,
  // whose snapshot it superseded. pauseOfCaption_ is the Pause whose press
  // set the caption "Resume", until Resume is pressed.
  std::vector<std::uint64_t> pressSavesOwed_;
  std::uint64_t pauseOfCaption_ = 0;
  bool savedAtTarget_ = false;
  std::string lastSavedPath_;  // what "Done." names: a later Browse has written nothing yet
  bool lastSaveWithoutCopy_ = false;
  // The save of the Pause or Stop press that "Paused." or "Stopped." stands
  // for, and the file it was written to once it is reported written.
  std::uint64_t heldSave_ = 0;
  std::string heldSavedTo_;
  bool heldWithoutCopy_ = false;
  CrossThreadBatch<ResultsWriter::Outcome> saveOutcomes_;
  ResultsWriter writer_;

  // The run-state line: counts at most once a second, from the workers'
  // tallies and the window's clock; a change of phase (paused, stopped,
  // done) at once. With counts false, only the phase is worked out.
  RunFigures CurrentRunFigures(bool counts) const;
  void RefreshRunState();
  QTimer* runStateTimer_;
  RunClock runClock_;
  std::int64_t lastRunStateMs_ = 0;
  RunFigures::Phase lastPhase_ = RunFigures::Phase::kNone;
  std::string lastResultsFile_;
  bool lastWithoutCopy_ = false;
  int pagesTotal_ = 0;
  // Start ended at a thread count that is no integer: Stop is the way out.
  bool startStoppedAtThreads_ = false;
  SeparatorClash separatorClash_;

  ControlCopies controls_;
  SharedRandom random_;
  std::shared_ptr<RunContext> run_;
  // Last, so that it is destroyed first: its threads use everything above.
  ThreadGroup threads_;
};

}  // namespace marloway
