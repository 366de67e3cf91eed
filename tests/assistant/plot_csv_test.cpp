// The plot's CSV form: exact text for samples as the parser makes them.

#include "plot_csv.h"
#include "plot_parser.h"
#include "plot_store.h"

#include <QDateTime>
#include <charconv>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <random>

using plot::InputFormat;
using plot::NumberWidth;

// Found by gtest when it prints a failed comparison, so a mismatched CSV shows as quoted text
// instead of raw bytes.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}

namespace {

// Milliseconds since the epoch for local noon on the fixed day, plus ms; the expected time column
// reads that local clock, so noonPlus(1005) prints as 12:00:01.005.
qint64 noonPlus(int ms) {
    return QDateTime(QDate(2026, 3, 14), QTime(12, 0)).toMSecsSinceEpoch() + ms;
}

// One read as the parser gets it: its bytes and its arrival time, given in ms after that noon.
struct Piece {
    QByteArray bytes;
    int atMs = 0;
};

// Feeds the pieces in order to one parser and passes each sample it yields to one writer, with the
// parser's names as they stand at that moment; as the names grow the writer starts a new header,
// which the first case's expected text shows three times.
QByteArray csvOf(InputFormat format, bool timeColumn, const std::vector<Piece>& pieces) {
    plot::SampleParser parser(format);
    plot::CsvWriter writer(timeColumn);
    QByteArray csv;
    for (const Piece& piece : pieces) {
        std::vector<plot::Sample> samples;
        parser.feed(piece.bytes, noonPlus(piece.atMs), samples);
        for (const plot::Sample& sample : samples)
            csv += writer.rows(sample, parser.channelNames());
    }
    return csv;
}

// Each float's bits go in low byte first, then the four end-marker bytes, so one call is one whole
// Float32 frame; adding two calls gives two frames, as in the float32 case.
QByteArray float32(std::initializer_list<float> values) {
    QByteArray bytes;
    for (const float value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 4; ++i)
            bytes.append(static_cast<char>(bits >> (8 * i)));
    }
    return bytes + QByteArray::fromHex("0000807f");
}

} // namespace

TEST(PlotCsv, ExactText) {
    const struct {
        const char* name;
        InputFormat format;
        bool timeColumn;
        std::vector<Piece> pieces;
        // The whole output. In the first case "x:-2 hum:3" becomes ",3,-2" because columns follow
        // channel ids (temp, hum, x) and the absent temp leaves its field empty.
        QByteArray expected;
    } cases[] = {
        {"a header again for each new channel, empty fields for missing ones",
         InputFormat::Text,
         false,
         {{"temp:21.5\nhum:40 temp:0.1\ntemp:1e20\n"}, {"x:-2 hum:3\n"}},
         "temp\n21.5\ntemp,hum\n0.1,40\n1e+20,\ntemp,hum,x\n,3,-2\n"},
        {"time column first, the time of the line's first byte",
         InputFormat::Text,
         true,
         {{"1,2", 5}, {"\n3\n", 1005}},
         "time,ch1,ch2\n2026-03-14T12:00:00.005,1,2\n2026-03-14T12:00:01.005,3,\n"},
        {"text numbers as doubles, shortest form",
         InputFormat::Text,
         false,
         {{"0.1,0.30000000000000004,-0,100,1e-7,nan,-inf\n"}},
         "ch1,ch2,ch3,ch4,ch5,ch6,ch7\n0.1,0.30000000000000004,-0,100,1e-07,nan,-inf\n"},
        {"float32 values as floats, shortest form",
         InputFormat::Float32,
         false,
         {{float32({0.1f, 16777216.0f, -1.5f}) + float32({3.4028235e38f})}},
         "ch1,ch2,ch3\n0.1,16777216,-1.5\n3.4028235e+38,,\n"},
        {"a name with a quote is quoted",
         InputFormat::Text,
         false,
         {{"a\"b:1\n"}},
         "\"a\"\"b\"\n1\n"},
        {"channel ids in order of appearance, not of position",
         InputFormat::Text,
         false,
         {{"1,,3\n4,5,6\n"}},
         "ch1,ch3\n1,3\nch1,ch3,ch2\n4,6,5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(csvOf(c.format, c.timeColumn, c.pieces), c.expected);
    }
}

// Whatever the value, its text reads back to the same bits at its width.
TEST(PlotCsv, NumbersReadBackExactly) {
    // A fixed seed gives the same 20000 bit patterns on each run; the double takes all 64 bits and
    // the float the low 32, so any exponent, subnormals and infinities among them, can come up for
    // both widths.
    std::mt19937_64 random(34);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double asDouble = 0;
        std::memcpy(&asDouble, &bits, sizeof asDouble);
        const std::uint32_t bits32 = static_cast<std::uint32_t>(bits);
        float asFloat = 0;
        std::memcpy(&asFloat, &bits32, sizeof asFloat);
        // A NaN in either width skips the round for both, since the checks below compare bits and
        // a NaN's text need not carry its bits.
        if (std::isnan(asDouble) || std::isnan(asFloat)) continue;

        const QByteArray doubleText = plot::shortestNumber(asDouble, NumberWidth::Double);
        double doubleBack = 0;
        std::from_chars(doubleText.begin(), doubleText.end(), doubleBack);
        // memcmp rather than ==, so -0 must come back as -0 and not as 0.
        ASSERT_EQ(std::memcmp(&doubleBack, &asDouble, sizeof doubleBack), 0) << doubleText.data();

        const QByteArray floatText = plot::shortestNumber(asFloat, NumberWidth::Float);
        float floatBack = 0;
        std::from_chars(floatText.begin(), floatText.end(), floatBack);
        ASSERT_EQ(std::memcmp(&floatBack, &asFloat, sizeof floatBack), 0) << floatText.data();
        // A float is written as a float, never as the longer double it widens to.
        ASSERT_LE(floatText.size(),
                  plot::shortestNumber(double(asFloat), NumberWidth::Double).size());
    }
}

// The export: the samples the plot keeps, under one header naming every channel.
TEST(PlotCsv, ExportOfTheKeptSamples) {
    for (const bool timeColumn : {false, true}) {
        plot::SampleParser parser;
        plot::ChannelStore store(10);
        std::vector<plot::Sample> samples;
        QByteArray lines;
        for (int i = 0; i < 14; ++i)
            lines += i == 11 ? QByteArray("late:7\n") : QByteArray::number(i * 0.5) + '\n';
        parser.feed(lines, noonPlus(0), samples);
        parser.feed("8,9\n", noonPlus(20), samples);
        for (const plot::Sample& sample : samples)
            store.add(sample);

        // Given the channel count up front, the writer names all three channels in a single header
        // instead of adding them as each first appears.
        plot::CsvWriter writer(timeColumn, int(parser.channelNames().size()));
        QByteArray csv;
        // Only the last 10 of the 15 samples remain in the store, in the order they came.
        for (const plot::Sample& sample : store.keptSamples(NumberWidth::Double))
            csv += writer.rows(sample, parser.channelNames());

        // Of the 15 samples the last 10: lines 5 to 13, then "8,9" from the later read.
        const struct {
            const char* time;
            const char* row;
        } rows[] = {
            {"00.000", "2.5,,"}, {"00.000", "3,,"},  {"00.000", "3.5,,"}, {"00.000", "4,,"},
            {"00.000", "4.5,,"}, {"00.000", "5,,"},  {"00.000", ",7,"},   {"00.000", "6,,"},
            {"00.000", "6.5,,"}, {"00.020", "8,,9"},
        };
        // The columns follow channel ids, not names, so late sits between ch1 and ch2.
        QByteArray expected = timeColumn ? "time,ch1,late,ch2\n" : "ch1,late,ch2\n";
        for (const auto& row : rows)
            expected += (timeColumn ? "2026-03-14T12:00:" + QByteArray(row.time) + ',' : "") +
                        row.row + '\n';
        EXPECT_EQ(csv, expected) << timeColumn;
    }
}
