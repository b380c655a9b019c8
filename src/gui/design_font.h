// The window's font: "MS Sans Serif" at 8 points, as designed. Where it is
// missing, a font of like metrics stands in for it (Liberation Sans, which
// shares Arial's), so that the texts fit the designed sizes; failing those,
// the platform's default.
#pragma once

#include <QFont>

namespace avalanche::gui {

QFont DesignFont();

}  // namespace avalanche::gui
