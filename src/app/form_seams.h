#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "checks/worker_seams.h"

class QWidget;

namespace marloway {

// The window's ways out to the user and the desktop, replaceable by tests.
struct FormSeams {
  // A message box with an OK button, captioned "Marloway".
  std::function<void(QWidget* owner, const QString& text)> showMessage;
  // An error box, captioned "Marloway", with the error symbol.
  std::function<void(QWidget* owner, const QString& text)> showError;
  // The save-file dialog: returns the chosen path, or nothing when cancelled.
  std::function<std::optional<QString>(QWidget* owner, const QString& lastChoice)> chooseSaveFile;
  // The desktop's open action on a web address. `failed` runs on the
  // window's thread, at once or when the launcher reports back, where the
  // address could not be opened.
  std::function<void(const std::string& address, std::function<void()> failed)> openAddress;
  // The workers' clock, pauses and random draws.
  WorkerSeams workers;
  // The window's own clock in milliseconds, for the run-state line's rates.
  std::function<std::int64_t()> windowMilliseconds;
  // The clock in milliseconds that paces how often the progress is shown.
  std::function<std::int64_t()> pacingMilliseconds;

  // The real dialogs and the desktop's own open action.
  static FormSeams Desktop();
  // `seams` with each of the window's ways out that it leaves empty taken
  // from Desktop(); the workers' seams are kept as given.
  static FormSeams DesktopWhereEmpty(FormSeams seams);
};

// Hands a web address to the desktop: to xdg-open where it is the launcher,
// whose exit status then says whether it found a browser, else to Qt's own
// choice of launcher. `outcome` runs once on the calling thread, at once or
// when the launcher ends (which may be when the browser it became ends),
// with whether the address was opened.
void OpenWithDesktop(const QString& address, const std::function<void(bool opened)>& outcome);

// Points Qt's own settings, which its file dialog writes, at a folder that
// lives as long as this process. Idempotent.
void KeepDialogSettingsInSession();
// Where the save dialog opens: the last choice, else the documents folder.
QString DialogStartPath(const QString& lastChoice);

}  // namespace marloway
