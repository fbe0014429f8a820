// Takes the README's picture: the offline demo's window after a whole run of
// its first keywords. Run by tools/screenshot.sh, which builds it and gives
// it a display; the window is built as marloway-demo builds it, with the real
// pacing, and only the save dialog is answered here.
//   marloway_screenshot OUTPUT.png
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTimer>
#include <cstdio>

#include "app/demo_window.h"
#include "replica/replica.h"

namespace {

constexpr int kDeadlineMs = 5 * 60 * 1000;

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Marloway");
  QApplication::setApplicationDisplayName("Marloway");
  if (argc != 2) {
    std::fprintf(stderr, "usage: marloway_screenshot OUTPUT.png\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);

  // A fixed path short enough for the path box, so that the picture shows
  // the same text every time.
  const QString folder = QDir::tempPath() + "/marloway-shot";
  if (!QDir().mkpath(folder)) return 1;
  const QString results = folder + "/results.csv";

  marloway::Replica replica;
  marloway::FormSeams seams = marloway::FormSeams::Desktop();
  auto complain = [](QWidget*, const QString& text) {
    std::fprintf(stderr, "marloway_screenshot: the window said: %s\n", text.toUtf8().constData());
    QCoreApplication::exit(1);
  };
  seams.showMessage = complain;
  seams.showError = complain;
  seams.chooseSaveFile = [results](QWidget*, const QString&) -> std::optional<QString> {
    return results;
  };
  seams.openAddress = [](const std::string&, const std::function<void()>&) {};
  std::unique_ptr<marloway::TForm1> form = marloway::MakeDemoWindow(replica, std::move(seams));
  form->show();

  bool taken = false;
  auto takeWhenDone = [&] {
    if (taken || form->ProgressTarget() == 0 || form->ProgressPosition() < form->ProgressTarget()) {
      return;
    }
    taken = true;
    // Grid refreshes posted before the last step are still queued; the
    // save at the target is on its way to the disk, and once it is there the
    // run-state line says so.
    QTimer::singleShot(0, form.get(), [&] {
      form->FlushSaves();
      const bool saved = form->grab().save(output, "PNG");
      if (!saved) std::fprintf(stderr, "marloway_screenshot: cannot write %s\n", argv[1]);
      QCoreApplication::exit(saved ? 0 : 1);
    });
  };
  QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, form.get(), takeWhenDone);
  QTimer::singleShot(kDeadlineMs, form.get(), [] {
    std::fprintf(stderr, "marloway_screenshot: the run did not complete in time\n");
    QCoreApplication::exit(1);
  });
  QTimer::singleShot(0, form.get(), [&] {
    form->Button3Click();
    // Link popularity too, so that every column of the picture has values.
    form->CheckBox6->setChecked(true);
    form->Button1Click();
  });

  const int status = QApplication::exec();
  form.reset();
  replica.Stop();
  QFile::remove(results);
  QDir().rmdir(folder);
  return status;
}
