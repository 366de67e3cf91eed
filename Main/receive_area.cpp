/*
 * Appends formatted receive text to a QPlainTextEdit and cuts long lines into blocks, marking each
 * block with a user state. apply() marks a block started by a newline as kLineStart and a block
 * started by a cut as kContinuedRow. keepNewest() removes whole blocks from the top and marks the
 * new first block as a line start. text() reads the marks back and puts a newline only where a
 * real line began.
 */
#include "receive_area.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace receive_area {

namespace {

// A block's user state: it continues the line of the block before it.
constexpr int kContinuedRow = 1;
// -1 is also the user state Qt gives a block that was never set, so the first block of an empty
// box counts as a line start.
constexpr int kLineStart = -1;

void startBlock(QTextCursor& cursor, int state) {
    cursor.insertBlock();
    cursor.block().setUserState(state);
}

} // namespace

void apply(QPlainTextEdit* box, const receive::TextEdit& edit, const Rows& rows) {
    if (edit.isEmpty()) return;
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // This removes characters shown earlier that the formatter now replaces, such as an open
    // hex-dump row that is being rewritten.
    if (edit.dropTail > 0) {
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor,
                            static_cast<int>(edit.dropTail));
        cursor.removeSelectedText();
    }
    // The count continues from the last block already in the box, so a row filled over several
    // calls is cut at the same width.
    qsizetype rowChars = cursor.positionInBlock();
    QChar previous = rowChars > 0 ? box->document()->characterAt(cursor.position() - 1) : QChar();
    const QString& text = edit.append;
    qsizetype pieceStart = 0;
    // The text goes in as slices between cuts and newlines, one insertText() per slice.
    const auto flush = [&](qsizetype end) {
        if (end > pieceStart) cursor.insertText(text.mid(pieceStart, end - pieceStart));
        pieceStart = end;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            flush(i);
            // The newline itself is never inserted; the new block stands for it.
            pieceStart = i + 1;
            startBlock(cursor, kLineStart);
            rowChars = 0;
            previous = QChar();
            continue;
        }
        // The row is full: what follows goes on in a row of its own.
        const bool full = rows.afterCells ? previous == QLatin1Char(' ') && c != QLatin1Char(' ') &&
                                                rowChars + 3 > rows.maxChars
                                          : rowChars >= rows.maxChars;
        // In cell mode a cut falls only where a new cell begins. With maxChars 48, after 15 cells
        // rowChars is 45 and 45 + 3 does not pass 48, but after 16 cells 48 + 3 does, so each row
        // holds 16 cells.
        if (full) {
            flush(i);
            startBlock(cursor, kContinuedRow);
            rowChars = 0;
        }
        ++rowChars;
        previous = c;
    }
    flush(text.size());
    cursor.endEditBlock();
}

void keepNewest(QPlainTextEdit* box, qsizetype maxChars, qsizetype slack) {
    QTextDocument* document = box->document();
    const qsizetype total = document->characterCount();
    // Nothing is trimmed until the limit is passed, and slack makes trimming happen in bursts.
    // With maxChars 1000, slack 200 and 1050 characters, blocks leave until at least 250
    // characters are gone.
    if (total <= maxChars) return;
    const qsizetype excess = total - (maxChars - slack);
    QTextBlock keepFrom = document->begin();
    qsizetype removed = 0;
    while (keepFrom.isValid() && removed < excess) {
        // A block's length includes its block separator, so the removed count covers the breaks as
        // well.
        removed += keepFrom.length();
        keepFrom = keepFrom.next();
    }
    // If every block would have to go, the whole box is cleared.
    if (!keepFrom.isValid()) {
        box->clear();
        return;
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // The anchor sits at position 0, so the selection runs from the top of the document to the
    // first block that is kept.
    cursor.setPosition(keepFrom.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    // What is left begins with a row; it shows as the start of a line.
    document->begin().setUserState(kLineStart);
}

QString text(const QPlainTextEdit* box) {
    const QTextDocument* document = box->document();
    QString out;
    out.reserve(document->characterCount());
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // The first block never gets a leading newline, and a continued row joins the block before
        // it without one.
        if (block != document->begin() && block.userState() != kContinuedRow)
            out += QLatin1Char('\n');
        out += block.text();
    }
    return out;
}

} // namespace receive_area
