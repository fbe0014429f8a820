#include "app/form_seams.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>

namespace marloway {

void KeepDialogSettingsInSession() {
  // Qt's file dialog writes its history to the user's QtProject.conf and
  // opens the next session where the last one left off; the program keeps
  // no state, so those settings live in a folder of this session only.
  static const QTemporaryDir sessionFolder;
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
  seams.openAddress = [](const std::string& address) {
    // Handed over as an address, never as a command line.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(address), QUrl::TolerantMode));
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
