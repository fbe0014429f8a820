// Sorting a full 10000-row table through the window: a header press, the
// table rows moved and the grid refreshed from them, as the user sees it.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/grid_model.h"
#include "app/main_window.h"
#include "bench_figures.h"
#include "support/recording_seams.h"
#include "support/scratch_folder.h"
#include "support/test_addresses.h"

using namespace marloway;

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);

  const SiteAddresses addresses = marloway::testing::TestAddresses();
  const marloway::testing::ScratchFolder folder("marloway-grid-sort-bench");
  const QString resultsFile = QString::fromStdString((folder / "results.csv").string());
  marloway::testing::SeenByUser seen;
  TForm1 form(addresses, marloway::testing::RecordingSeams(&seen, {.saveTo = resultsFile}));
  form.show();
  form.Button3Click();
  form.Edit5->setText("proxy:none");  // the workers end before any request
  form.CheckBox2->setChecked(false);

  QString keywords;
  for (int i = 0; i < 10000; ++i) keywords += QString("w%1\n").arg(i);
  form.Memo1->setPlainText(keywords);
  form.Button1Click();
  form.Threads().JoinAll();

  // Many ties: few distinct values per column.
  std::mt19937 random(7);
  const char* results[] = {"Available", "Exists", "Error", ""};
  const char* numbers[] = {"---", "Timeout", "", "12", "7", " 3", "1000", "0x10"};
  for (int row = 1; row <= 10000; ++row) {
    form.Tables().SetResultCell(SiteKind::kLens, kResultColumn, row, results[random() % 4]);
    form.Tables().SetResultCell(SiteKind::kLens, kPopularityColumn, row, numbers[random() % 8]);
  }
  QApplication::processEvents();

  struct Column {
    const char* name;
    int column;
    int x;  // a point inside its header cell
  } columns[] = {{"result", kResultColumn, 300}, {"popularity", kPopularityColumn, 550}};
  for (const Column& c : columns) {
    std::vector<double> descending, ascending;
    for (int press = 0; press < 10; ++press) {
      const auto before = std::chrono::steady_clock::now();
      form.StringGrid1MouseDown(Qt::LeftButton, {}, c.x, 8);
      QApplication::processEvents();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
              .count();
      (press % 2 == 0 ? descending : ascending).push_back(ms);
    }
    std::printf("window-sort-10000-%s-desc: %.2f ms\n", c.name, bench::Median(descending));
    std::printf("window-sort-10000-%s-asc: %.2f ms\n", c.name, bench::Median(ascending));
  }
  // The grid shows the sorted table.
  bool same = true;
  for (int row = 1; row <= 10000 && same; ++row) {
    same = form.GridModelOf(SiteKind::kLens)->Cell(kNameColumn, row).toStdString() ==
           form.Tables().GetResultCell(SiteKind::kLens, kNameColumn, row);
  }
  std::printf("grid-matches-table: %d\n", same ? 1 : 0);
  return same ? 0 : 1;
}
