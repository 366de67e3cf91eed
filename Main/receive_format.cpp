/*
 * Turns arriving byte pieces into TextEdits, which hold text to append plus a count of trailing
 * characters already shown that must be removed first. feed() picks one of three forms, then
 * advances the byte offset and the last arrival time. Text form decodes through a decoder that
 * persists across pieces and stamps each line with the arrival of its first byte. Hex form writes
 * one cell per byte and starts a new stamped line after a quiet gap. Hex-dump form keeps an open
 * row of up to 16 bytes and rewrites it with each piece. endLine() closes whatever line or row is
 * open.
 */
#include "receive_format.h"

#include <QDateTime>
#include <cstring>

namespace receive {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kDumpRowBytes = 16;

void appendHexByte(QString& out, unsigned char b) {
    out += QLatin1Char(kHexDigits[b >> 4]);
    out += QLatin1Char(kHexDigits[b & 0x0F]);
}

void appendStamp(QString& out, qint64 ms) {
    out += timeStampText(ms);
    out += QLatin1Char(' ');
}

} // namespace

QString timeStampText(qint64 msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch)
        .time()
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The pending text is cut first, and anything beyond it becomes dropTail for text already shown.
// For example, with append "abc", drop(5) empties append and adds 2 to dropTail.
void TextEdit::drop(qsizetype count) {
    if (count <= append.size()) {
        append.chop(count);
    } else {
        dropTail += count - append.size();
        append.clear();
    }
}

Formatter::Formatter(const ViewFormat& format, qint64 firstOffset)
    : format_(format), offset_(firstOffset) {}

void Formatter::feed(const char* bytes, qsizetype count, qint64 arrivalMs, TextEdit& out) {
    if (count <= 0) return;
    switch (format_.form) {
    case ViewForm::Text:
        feedText(bytes, count, arrivalMs, out.append);
        break;
    case ViewForm::Hex:
        feedHex(bytes, count, arrivalMs, out.append);
        break;
    case ViewForm::HexDump:
        feedDump(bytes, count, arrivalMs, out);
        break;
    }
    // The offset counts every byte fed, including bytes hidden after a zero in text form.
    offset_ += count;
    lastArrivalMs_ = arrivalMs;
    anyArrival_ = true;
}

void Formatter::feedText(const char* bytes, qsizetype count, qint64 arrivalMs, QString& out) {
    // Once a zero byte has ended the text, stoppedAtZero_ stays set here, and every later piece is
    // ignored.
    if (stoppedAtZero_) return;
    if (!format_.zeroMark) {
        // A plain text box ends at a zero byte; nothing after it is shown.
        if (const void* zero = std::memchr(bytes, 0, static_cast<size_t>(count))) {
            count = static_cast<const char*>(zero) - bytes;
            stoppedAtZero_ = true;
        }
    }
    // A line's time is that of its first byte, which may come a piece before its first
    // character (a two-byte character split between pieces).
    if (!lineOpen_ && !lineStartKnown_ && count > 0) {
        lineStartMs_ = arrivalMs;
        lineStartKnown_ = true;
    }
    const char* end = bytes + count;
    const char* nextLineFeed = bytes;
    const QString decoded = decoder_.decode(bytes, count);
    out.reserve(out.size() + decoded.size() + 16);
    for (const QChar c : decoded) {
        // The stamp is written when a line's first character appears, not when the previous line
        // ends, so a line with no characters yet has no stamp.
        if (!lineOpen_) {
            lineOpen_ = true;
            lineStartKnown_ = false;
            if (format_.timeStamps) appendStamp(out, lineStartMs_);
        }
        // CR LF ends a line; a CR alone shows nothing.
        if (c == QLatin1Char('\r')) continue;
        if (c == QLatin1Char('\n')) {
            out += c;
            lineOpen_ = false;
            // Byte 10 is never part of a two-byte character: this is that byte.
            const auto* lineFeed = static_cast<const char*>(
                std::memchr(nextLineFeed, '\n', static_cast<size_t>(end - nextLineFeed)));
            nextLineFeed = lineFeed ? lineFeed + 1 : end;
            // If the line feed is the last byte of the piece, the next line's start stays unknown,
            // and the next piece's arrival time is used for it instead.
            if (nextLineFeed < end) {
                lineStartMs_ = arrivalMs;
                lineStartKnown_ = true;
            }
        } else if (c.unicode() == 0) {
            // With zeroMark off, the piece was already cut before its zero byte, so this branch
            // runs only when zero marks are on.
            out += QChar(kZeroMark);
        } else {
            out += c;
        }
    }
}

void Formatter::feedHex(const char* bytes, qsizetype count, qint64 arrivalMs, QString& out) {
    if (format_.timeStamps) {
        // The first piece ever, or a piece arriving after a gap of at least quietGapMs, starts a
        // new stamped line. With a gap of 50, pieces at 1000 and 1030 share a line, but a piece at
        // 1100 does not.
        const bool quietBefore =
            !anyArrival_ || arrivalMs - lastArrivalMs_ >= static_cast<qint64>(format_.quietGapMs);
        if (lineOpen_ && quietBefore) {
            out += QLatin1Char('\n');
            lineOpen_ = false;
        }
        if (!lineOpen_) appendStamp(out, arrivalMs);
    }
    // Without time stamps, only endLine() closes a hex line.
    lineOpen_ = true;
    out.reserve(out.size() + count * 3);
    for (qsizetype i = 0; i < count; ++i) {
        appendHexByte(out, static_cast<unsigned char>(bytes[i]));
        out += QLatin1Char(' ');
    }
}

void Formatter::feedDump(const char* bytes, qsizetype count, qint64 arrivalMs, TextEdit& out) {
    // The open row, shown before, is written again with what it now holds.
    out.drop(rowShownChars_);
    rowShownChars_ = 0;
    qint64 at = offset_;
    for (qsizetype i = 0; i < count; ++i, ++at) {
        if (row_.isEmpty()) {
            // A row takes its offset and its stamp from its first byte.
            rowOffset_ = at;
            rowStampMs_ = arrivalMs;
        }
        row_.append(bytes[i]);
        // A full row is written once with its newline and is never written again.
        if (row_.size() == kDumpRowBytes) {
            out.append += dumpRow();
            out.append += QLatin1Char('\n');
            row_.clear();
        }
    }
    if (!row_.isEmpty()) {
        const QString open = dumpRow();
        out.append += open;
        // The length of the open row is kept so the next piece or endLine() can remove exactly
        // that many characters.
        rowShownChars_ = open.size();
    }
    lineOpen_ = !row_.isEmpty();
}

QString Formatter::dumpRow() const {
    QString text;
    text.reserve(96);
    if (format_.timeStamps) appendStamp(text, rowStampMs_);
    // The offset is eight uppercase hex digits; for example, 32 becomes 00000020.
    text += QStringLiteral("%1").arg(rowOffset_, 8, 16, QLatin1Char('0')).toUpper();
    text += QLatin1String("  ");
    for (int i = 0; i < kDumpRowBytes; ++i) {
        if (i < row_.size()) {
            appendHexByte(text, static_cast<unsigned char>(row_[i]));
            text += QLatin1Char(' ');
        } else {
            // Missing bytes are padded with three spaces so the character column lines up, and an
            // extra space follows the eighth byte.
            text += QLatin1String("   ");
        }
        if (i == kDumpRowBytes / 2 - 1) text += QLatin1Char(' ');
    }
    text += QLatin1String(" |");
    for (const char c : row_) {
        const auto b = static_cast<unsigned char>(c);
        // Only printable ASCII bytes appear as themselves; every other byte shows as a dot.
        text += b >= 0x20 && b < 0x7F ? QLatin1Char(c) : QLatin1Char('.');
    }
    text += QLatin1Char('|');
    return text;
}

void Formatter::endLine(TextEdit& out) {
    if (format_.form == ViewForm::HexDump) {
        // The row ends short; the next byte starts a row of its own at its own offset.
        if (!row_.isEmpty()) {
            // The open row is replaced by its final form, followed by a newline.
            out.drop(rowShownChars_);
            out.append += dumpRow();
            out.append += QLatin1Char('\n');
            row_.clear();
            rowShownChars_ = 0;
        }
        lineOpen_ = false;
        return;
    }
    if (lineOpen_) out.append += QLatin1Char('\n');
    lineOpen_ = false;
}

} // namespace receive
