#include "form_seams.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace marloway {

FormSeams FormSeams::Desktop() {
  FormSeams seams;
  seams.showMessage = [](QWidget* owner, const QString& text) {
    QMessageBox::information(owner, "Marloway", text, QMessageBox::Ok);
  };
  seams.showError = [](QWidget* owner, const QString& text) {
    QMessageBox::critical(owner, "Marloway", text, QMessageBox::Ok);
  };
  seams.chooseSaveFile = [](QWidget* owner, const QString& lastChoice) -> std::optional<QString> {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter("CSV File (*.csv)");
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(QString());
    if (!lastChoice.isEmpty()) dialog.selectFile(lastChoice);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
  };
  seams.openAddress = [](const std::string& address) {
    // Handed over as an address, never as a command line.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(address), QUrl::TolerantMode));
  };
  return seams;
}

QString ErrorBoxText(const std::string& failure) {
  std::string text = failure;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text += '.';
  }
  return QString::fromUtf8(text);
}

}  // namespace marloway
