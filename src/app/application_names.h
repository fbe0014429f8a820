#pragma once

#include <QApplication>

#include "app/command_line.h"

namespace marloway {

// Names the application as desktops know the program: its window class, the
// title its boxes carry, and its desktop entry (Wayland's app id).
inline void NameApplication(const ProgramIdentity& program) {
  QApplication::setApplicationName(program.windowClass);
  QApplication::setApplicationDisplayName("Marloway");
  QGuiApplication::setDesktopFileName(program.command);
}

}  // namespace marloway
