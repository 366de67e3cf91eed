#pragma once
// The window's pictures, drawn by the program: the lamps of the port button, the DB9
// signal chart of the help panel, the download button's glyph and the maker's mark.

#include <QFont>
#include <QPixmap>

namespace artwork {

QFont windowFont(int pixelSize, bool bold = false);
// Letters and digits of equal widths, with Chinese characters as well.
QFont fixedFont(int pixelSize);
QPixmap redLamp();        // 20 x 20: port closed
QPixmap greenLamp();      // 19 x 19: port open
QPixmap db9SignalChart(); // 560 x 168: pin table and the two wiring diagrams
QPixmap downloadGlyph();
QPixmap makerMark();

} // namespace artwork
