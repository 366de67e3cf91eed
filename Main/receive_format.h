#pragma once
// Turns the assistant's received bytes into the text a person reads, piece by piece as they
// arrive: characters (GBK), hex bytes, or a hex dump; optionally each line or burst starting
// with the time of its first byte. No widgets: the receive area and the record file both
// take what it produces.

#include "gbk.h"

#include <QByteArray>
#include <QString>

namespace receive {

enum class ViewForm { Text, Hex, HexDump };

struct ViewFormat {
    ViewForm form = ViewForm::Text;
    bool timeStamps = false;
    // Hex view with time stamps: a pause of at least this long between two pieces starts a
    // new line, which is how binary protocols without line ends are read.
    int quietGapMs = 20;
    // Text view: a zero byte shows as kZeroMark (true) or ends the text for good (false, as
    // a plain text box does).
    bool zeroMark = false;
    bool operator==(const ViewFormat&) const = default;
};

// What stands for a received zero byte in text.
inline constexpr char16_t kZeroMark = u'\u2205';

// "hh:mm:ss.mmm", local time of day.
QString timeStampText(qint64 msSinceEpoch);

// A change to the text produced so far: drop characters from its end (the open row of a
// hex dump, written again as it fills), then append. '\n' ends a line.
struct TextEdit {
    qsizetype dropTail = 0;
    QString append;
    bool isEmpty() const { return dropTail == 0 && append.isEmpty(); }
    void drop(qsizetype count);
};

class Formatter {
public:
    // `firstOffset`: the stream position of the first byte fed, for the hex dump's offsets.
    explicit Formatter(const ViewFormat& format = {}, qint64 firstOffset = 0);

    const ViewFormat& format() const { return format_; }
    // Bytes that arrived together at `arrivalMs` (milliseconds since the epoch).
    void feed(const char* bytes, qsizetype count, qint64 arrivalMs, TextEdit& out);
    // Ends the open line, if any: the next byte starts a new one.
    void endLine(TextEdit& out);
    // Whether the last line may still be written again (a hex dump row not yet full); text
    // that must never be taken back can only be written up to the last '\n'.
    bool rewritesOpenLine() const { return format_.form == ViewForm::HexDump; }
    // Stream position of the next byte.
    qint64 offset() const { return offset_; }

private:
    void feedText(const char* bytes, qsizetype count, qint64 arrivalMs, QString& out);
    void feedHex(const char* bytes, qsizetype count, qint64 arrivalMs, QString& out);
    void feedDump(const char* bytes, qsizetype count, qint64 arrivalMs, TextEdit& out);
    QString dumpRow() const;

    ViewFormat format_;
    qint64 offset_;
    platform::GbkStreamDecoder decoder_;
    bool lineOpen_ = false; // the current line has begun (its stamp is written)
    bool stoppedAtZero_ = false;
    bool lineStartKnown_ = false; // text: the next line's first byte has arrived at lineStartMs_
    qint64 lineStartMs_ = 0;
    qint64 lastArrivalMs_ = 0;
    bool anyArrival_ = false;
    // Hex dump: the row being filled.
    QByteArray row_;
    qint64 rowOffset_ = 0;
    qint64 rowStampMs_ = 0;
    qsizetype rowShownChars_ = 0; // characters of the open row already produced
};

} // namespace receive
