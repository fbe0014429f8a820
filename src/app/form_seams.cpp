#include "app/form_seams.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>

#include "app/process_limits.h"

namespace marloway {

void KeepDialogSettingsInSession() {
  // Qt's file dialog writes its history to the user's QtProject.conf and
  // opens the next session where the last one left off; the program keeps
  // no state, so those settings live in a folder of this session only.
  static const QTemporaryDir sessionFolder;
  // A static initialiser runs once, so later calls change nothing. It follows sessionFolder
  // because it reads that folder's path, and setPath affects only QSettings objects made
  // afterwards.
  static const bool pointed = [] {
    for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
      QSettings::setPath(QSettings::NativeFormat, scope, sessionFolder.path());
    }
    return true;
  }();
  (void)pointed;
}

QString DialogStartPath(const QString& lastChoice) {
  if (!lastChoice.isEmpty()) return lastChoice;
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

namespace {

// xdg-open says within this time whether it found a browser.
constexpr qint64 kLauncherAnswersMs = 30000;

}  // namespace

void OpenWithDesktop(const QString& address, const std::function<void(bool opened)>& outcome) {
  const QUrl url(address, QUrl::TolerantMode);
  // Qt asks for xdg-open too, but after a browser the user named and inside
  // a sandbox not at all; and it reports only that the launcher started,
  // while xdg-open says by its exit status that it found no browser (3) or
  // that the browser failed (4).
  const bool launcherOfOurs =
      !qEnvironmentVariableIsSet("DEFAULT_BROWSER") && !qEnvironmentVariableIsSet("BROWSER") &&
      !qEnvironmentVariableIsSet("SNAP") && !QFile::exists("/.flatpak-info");
  const QString launcher = launcherOfOurs ? QStandardPaths::findExecutable("xdg-open") : QString();
  if (launcher.isEmpty()) {
    outcome(QDesktopServices::openUrl(url));
    return;
  }
  // Without a parent: the browser that the launcher may become outlives the
  // window, and a QProcess ends its process when deleted.
  auto* process = new QProcess;
  process->setProgram(launcher);
  // Handed over as one argument, never through a shell.
  process->setArguments({url.toString(QUrl::FullyEncoded)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setChildProcessModifier(GiveChildTheStartingLimit);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, outcome](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     outcome(false);
                     process->deleteLater();
                   });
  // A launcher that becomes the browser ends when the user closes it, with
  // the browser's status: past a while, the address was opened.
  QElapsedTimer running;
  running.start();
  QObject::connect(process, &QProcess::finished, process,
                   [process, outcome, running](int status, QProcess::ExitStatus how) {
                     outcome((how == QProcess::NormalExit && status == 0) ||
                             running.hasExpired(kLauncherAnswersMs));
                     process->deleteLater();
                   });
  process->start();
}

FormSeams FormSeams::Desktop() {
  FormSeams seams;
  seams.showMessage = [](QWidget* owner, const QString& text) {
    QMessageBox::information(owner, "Marloway", text, QMessageBox::Ok);
  };
  seams.showError = [](QWidget* owner, const QString& text) {
    QMessageBox::critical(owner, "Marloway", text, QMessageBox::Ok);
  };
  seams.chooseSaveFile = [](QWidget* owner, const QString& lastChoice) -> std::optional<QString> {
    KeepDialogSettingsInSession();
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter("CSV File (*.csv)");
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(QString());
    if (lastChoice.isEmpty()) {
      dialog.setDirectory(DialogStartPath(lastChoice));
    } else {
      dialog.selectFile(lastChoice);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
  };
  seams.windowMilliseconds = [] {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
  };
  seams.pacingMilliseconds = seams.windowMilliseconds;
  seams.openAddress = [](const std::string& address, std::function<void()> failed) {
    OpenWithDesktop(QString::fromUtf8(address), [failed = std::move(failed)](bool opened) {
      if (!opened) failed();
    });
  };
  return seams;
}

FormSeams FormSeams::DesktopWhereEmpty(FormSeams seams) {
  FormSeams desktop = Desktop();
  if (!seams.showMessage) seams.showMessage = std::move(desktop.showMessage);
  if (!seams.showError) seams.showError = std::move(desktop.showError);
  if (!seams.chooseSaveFile) seams.chooseSaveFile = std::move(desktop.chooseSaveFile);
  if (!seams.openAddress) seams.openAddress = std::move(desktop.openAddress);
  if (!seams.windowMilliseconds) seams.windowMilliseconds = std::move(desktop.windowMilliseconds);
  if (!seams.pacingMilliseconds) seams.pacingMilliseconds = std::move(desktop.pacingMilliseconds);
  return seams;
}

}  // namespace marloway
