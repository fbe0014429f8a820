#pragma once

#include <QString>

namespace marloway {

class GridModel;
class TForm1;

// Gives the window its look (title, icon, font, fixed size, background) and
// creates its controls in their stacking order, each with its object name,
// place, size, caption and initial value, and the keyboard's tab order. It
// wires no handler: that is the window's job.
void LayOutForm(TForm1& form, const QString& makerSiteAddress, GridModel* lensModel,
                GridModel* hubModel);

// Sets the keyboard's tab order over the window's controls, wherever they
// sit: again after they move into another parent.
void ApplyTabOrder(TForm1& form);

}  // namespace marloway
