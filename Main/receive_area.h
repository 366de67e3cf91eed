#pragma once
// Writes the assistant's rendering into the receive area, a plain text box. A line longer
// than a row is cut into rows of their own (a block of the box each): the box lays out only
// the row that grows instead of one ever longer paragraph. Those cuts are not part of the
// text; text() leaves them out.

#include "receive_format.h"

class QPlainTextEdit;

namespace receive_area {

// Where a line is cut into rows.
struct Rows {
    int maxChars = 2000;
    // Hex cells ("41 "): cut only after a cell, before the row would pass maxChars.
    bool afterCells = false;
};

void apply(QPlainTextEdit* box, const receive::TextEdit& edit, const Rows& rows);
// Keeps the newest text: once the box holds more than `maxChars` characters, whole rows
// leave from the top until it holds at most `maxChars - slack`.
void keepNewest(QPlainTextEdit* box, qsizetype maxChars, qsizetype slack);
// The box's text with the cuts between rows left out.
QString text(const QPlainTextEdit* box);

} // namespace receive_area
