#pragma once

#include <QString>

#include <string>

namespace marloway {

// The text of an error box: a full stop is added when the last character
// ranks above "." in character order.
QString ErrorBoxText(const std::string& failure);

}  // namespace marloway
