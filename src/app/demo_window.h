#pragma once

#include <QString>
#include <memory>

#include "app/form_seams.h"
#include "app/main_window.h"

namespace marloway {

class Replica;

// The demo's window title. It ends in the application's name, so that a
// window system that adds that name to titles adds nothing.
inline const QString kDemoTitle = QStringLiteral("Offline demo - Marloway");

// What the offline demo says about itself in the window's top band.
inline const QString kDemoNotice =
    QStringLiteral("Offline demo: every site is a replica on this machine");

// The program's own window, pointed at a replica of the outside services and
// saying that it is the demo, in its title and in its top band. The replica must outlive the
// window.
std::unique_ptr<TForm1> MakeDemoWindow(const Replica& replica,
                                       FormSeams seams = FormSeams::Desktop());

}  // namespace marloway
