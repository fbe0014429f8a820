// A grid's paint with a cell of a megabyte: the keyword, pasted whole, as
// the name of the grid's first row. The grid paints the cell's first bytes.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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
  const marloway::testing::ScratchFolder folder("marloway-huge-cell-bench");
  const QString resultsFile = QString::fromStdString((folder / "results.csv").string());
  marloway::testing::SeenByUser seen;
  TForm1 form(addresses, marloway::testing::RecordingSeams(&seen, {.saveTo = resultsFile}));
  form.show();
  form.Button3Click();
  form.Edit5->setText("proxy:none");  // the workers end before any request

  form.Memo1->setPlainText(QString(1 << 20, 'k'));
  form.Button1Click();
  form.Threads().JoinAll();
  QApplication::processEvents();

  for (SiteKind site : kSites) {
    QTableView* grid = form.GridOf(site);
    std::vector<double> paints;
    for (int paint = 0; paint < 20; ++paint) {
      const auto before = std::chrono::steady_clock::now();
      grid->viewport()->repaint();
      paints.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
              .count());
    }
    std::printf("grid-paint-1mib-cell-%s: %.2f ms\n", site == SiteKind::kLens ? "lens" : "hub",
                bench::Median(paints));
  }
  return 0;
}
