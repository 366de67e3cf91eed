// The assistant's rendering of received bytes, without a window: pieces with their arrival
// times in, the text a person reads out.

#include "gbk.h"
#include "receive_format.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using receive::ViewForm;
using receive::ViewFormat;

namespace {

// Noon of a fixed day, local time: stamps read 12:00:00.000 plus the piece's offset.
qint64 noonPlus(int ms) {
    // Local time, so the stamps read 12:00:00.000 plus the offset whatever the time zone.
    return QDateTime(QDate(2026, 3, 14), QTime(12, 0)).toMSecsSinceEpoch() + ms;
}

struct Piece {
    QByteArray bytes;
    // Milliseconds after noon at which the piece arrives.
    int atMs = 0;
    bool endLineFirst = false; // the line is ended (port closed) before this piece
};

// The text as a box shows it after every edit in turn.
QString render(const ViewFormat& format, const std::vector<Piece>& pieces,
               bool endLineAfter = false) {
    // One formatter for all the pieces, so a half character, an open line or an open dump row
    // carries over from one piece to the next.
    receive::Formatter formatter(format);
    QString shown;
    // Mimics the text box: first drop dropTail characters from the end, then append. The dump
    // cases depend on this, since an open row is rewritten as bytes come. The check ensures the
    // formatter never drops more than is shown.
    const auto apply = [&](const receive::TextEdit& edit) {
        EXPECT_LE(edit.dropTail, shown.size());
        shown.chop(edit.dropTail);
        shown += edit.append;
    };
    for (const Piece& piece : pieces) {
        receive::TextEdit edit;
        // The line end and the piece go into the same edit, which is then applied once.
        if (piece.endLineFirst) formatter.endLine(edit);
        formatter.feed(piece.bytes.constData(), piece.bytes.size(), noonPlus(piece.atMs), edit);
        apply(edit);
    }
    // Lets a case end with the line closed, as the ended-line text case does, giving its trailing
    // "\n".
    if (endLineAfter) {
        receive::TextEdit edit;
        formatter.endLine(edit);
        apply(edit);
    }
    return shown;
}

QString spaces(int count) {
    // Pads a short dump row: three columns per missing byte plus one for the gap between the
    // groups. For example, GHIJ leaves 4 bytes missing in the first group, then the gap, then 8 in
    // the second: spaces(4*3 + 1 + 8*3).
    return QString(count, QLatin1Char(' '));
}

// Field order of ViewFormat: form, stamps, quiet gap in ms, zero mark.
ViewFormat form(ViewForm viewForm, bool stamps = false, int gapMs = 20, bool zeroMark = false) {
    return ViewFormat{viewForm, stamps, gapMs, zeroMark};
}

} // namespace

TEST(ReceiveFormat, EachFormShowsWhatArrived) {
    const QString zero = QString(QChar(receive::kZeroMark));
    // GBK gives two bytes per character here, so left(1) splits 中 between two pieces.
    const QByteArray chinese = platform::toGbk(QStringLiteral("中文"));
    const struct {
        const char* name;
        ViewFormat format;
        std::vector<Piece> pieces;
        bool endLineAfter;
        QString expected;
    } cases[] = {
        {"text: CR LF breaks lines, a lone CR shows nothing",
         form(ViewForm::Text),
         {{"AB\r\n", 0}, {"C\rD", 5}},
         false,
         "AB\nCD"},
        {"text: a zero byte ends the text for good",
         form(ViewForm::Text),
         {{QByteArray("ab\0cd", 5), 0}, {"ef", 1}},
         false,
         "ab"},
        {"text: a zero byte as a visible mark",
         form(ViewForm::Text, false, 20, true),
         {{QByteArray("ab\0cd", 5), 0}, {QByteArray("\0", 1), 1}},
         false,
         "ab" + zero + "cd" + zero},
        {"text: each line starts with the time of its first byte",
         form(ViewForm::Text, true),
         {{"AB\r\n", 0}, {"\r\n", 7}, {"C", 1234}, {"D\r\nE", 2000}},
         false,
         "12:00:00.000 AB\n12:00:00.007 \n12:00:01.234 CD\n12:00:02.000 E"},
        {"text: a line whose first character is split between pieces has its first byte's time",
         form(ViewForm::Text, true),
         {{"x\n" + chinese.left(1), 0}, {chinese.mid(1), 40}},
         false,
         "12:00:00.000 x\n12:00:00.000 中文"},
        {"text: a line end as the piece's last byte leaves the next line's time to its piece",
         form(ViewForm::Text, true),
         {{"x\r\n", 0}, {"y", 900}},
         false,
         "12:00:00.000 x\n12:00:00.900 y"},
        {"text: an ended line makes the next byte start a new one",
         form(ViewForm::Text, true),
         {{"ab", 0}, {"c", 5, true}},
         true,
         "12:00:00.000 ab\n12:00:00.005 c\n"},
        {"hex: bytes as two digits and a space, no line ends",
         form(ViewForm::Hex),
         {{"AB", 0}, {"\r", 100}, {QByteArray("\0\xff", 2), 900}},
         false,
         "41 42 0D 00 FF "},
        {"hex with stamps: a pause of the quiet gap or more starts a line",
         form(ViewForm::Hex, true, 20),
         {{"\x01", 0}, {"\x02", 5}, {"\x03", 24}, {"\x04", 44}, {"\x05\x06", 1000}},
         false,
         "12:00:00.000 01 02 03 \n12:00:00.044 04 \n12:00:01.000 05 06 "},
        {"hex with stamps: a longer quiet gap keeps a slower burst on one line",
         form(ViewForm::Hex, true, 100),
         {{"\x01", 0}, {"\x02", 99}, {"\x03", 199}},
         false,
         "12:00:00.000 01 02 \n12:00:00.199 03 "},
        {"hex dump: offset, sixteen bytes in two groups, their characters",
         form(ViewForm::HexDump),
         {{"0123456789ABCDEFGHIJ", 0}},
         false,
         "00000000  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  |0123456789ABCDEF|\n"
         "00000010  47 48 49 4A " +
             spaces(4 * 3 + 1 + 8 * 3) + " |GHIJ|"},
        {"hex dump: the open row fills as bytes come; unprintable bytes show as dots",
         form(ViewForm::HexDump),
         {{"GHIJ", 0}, {"KLMNOPQRSTU", 3}, {QByteArray("\0\x7f\xff ", 4), 9}},
         false,
         "00000000  47 48 49 4A 4B 4C 4D 4E  4F 50 51 52 53 54 55 00  |GHIJKLMNOPQRSTU.|\n"
         "00000010  7F FF 20 " +
             spaces(5 * 3 + 1 + 8 * 3) + " |.. |"},
        {"hex dump with stamps: each row has the time of its first byte",
         form(ViewForm::HexDump, true),
         {{"0123456789", 0}, {"ABCDEFGHIJ", 300}},
         false,
         "12:00:00.000 00000000  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  "
         "|0123456789ABCDEF|\n12:00:00.300 00000010  47 48 49 4A " +
             spaces(4 * 3 + 1 + 8 * 3) + " |GHIJ|"},
        {"hex dump: an ended row stays short; the next begins at the next byte's offset",
         form(ViewForm::HexDump),
         {{"abc", 0}, {"d", 10, true}},
         false,
         "00000000  61 62 63 " + spaces(5 * 3 + 1 + 8 * 3) + " |abc|\n00000003  64 " +
             spaces(7 * 3 + 1 + 8 * 3) + " |d|"},
    };
    // Each case starts a fresh formatter. In the gap-20 hex case, pieces at 5 and 24 follow within
    // 5 and 19 ms and stay on the line, while 44 comes 20 ms after 24 and starts a new one. With a
    // gap of 100, 99 stays and 199 (100 after) breaks.
    for (const auto& c : cases)
        EXPECT_EQ(render(c.format, c.pieces, c.endLineAfter), c.expected) << c.name;
}

// Without time stamps, how the bytes were cut into pieces changes nothing.
TEST(ReceiveFormat, PiecesOfAnySizeGiveTheSameText) {
    // Adds 70 bytes of i·37 mod 256, which include a zero (at i = 0) and high bytes. Cuts can
    // therefore fall inside GBK characters and the CR LF pair.
    QByteArray stream = platform::toGbk(QStringLiteral("温度 25.3 ℃\r\n湿度"));
    for (int i = 0; i < 70; ++i)
        stream.append(static_cast<char>(i * 37));
    for (const ViewForm viewForm : {ViewForm::Text, ViewForm::Hex, ViewForm::HexDump}) {
        // The zero mark is on, so the zero byte shows and the rest of the stream is still
        // compared.
        const ViewFormat format = form(viewForm, false, 20, true);
        const QString whole = render(format, {{stream, 0}});
        // 16 and 17 straddle the sixteen-byte dump row, and 1 splits every multi-byte character.
        for (const int size : {1, 2, 3, 7, 16, 17}) {
            std::vector<Piece> pieces;
            for (qsizetype at = 0; at < stream.size(); at += size)
                pieces.push_back({stream.mid(at, size), static_cast<int>(at)});
            EXPECT_EQ(render(format, pieces), whole)
                << "form " << static_cast<int>(viewForm) << ", pieces of " << size;
        }
    }
}

TEST(ReceiveFormat, TimeStampsAreTheLocalTimeOfDayToTheMillisecond) {
    const struct {
        QTime time;
        const char* text;
    } cases[] = {
        {QTime(0, 0), "00:00:00.000"},
        {QTime(9, 5, 7, 42), "09:05:07.042"},
        {QTime(23, 59, 59, 999), "23:59:59.999"},
    };
    for (const auto& c : cases) {
        // Each time is taken on a fixed day in local time. The cases cover midnight, zero padding
        // of every field, and the last millisecond of the day.
        const qint64 ms = QDateTime(QDate(2026, 7, 1), c.time).toMSecsSinceEpoch();
        EXPECT_EQ(receive::timeStampText(ms), QString::fromLatin1(c.text));
    }
}
