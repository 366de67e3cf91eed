// The plot's sample parser: text lines and float32 frames, cut into reads every way, into the
// samples they carry.

#include "gbk.h"
#include "plot_parser.h"

#include <QStringList>
#include <charconv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>

using plot::InputFormat;
using plot::NumberWidth;
using plot::Sample;
using plot::SampleParser;

// Lets gtest print a QString in a failed comparison as quoted text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// "ch1=1.5 temp=21": each value by its channel's name, in the shortest form of its width.
QString describe(const Sample& sample, const QStringList& names) {
    QStringList parts;
    for (const plot::ChannelValue& v : sample.values) {
        // A buffer for the to_chars shortest form; a Float sample is narrowed back to float first,
        // so 0.1f prints as 0.1 and not as the digits of its widened double.
        char text[32];
        const auto result = sample.width == NumberWidth::Float
                                ? std::to_chars(text, text + sizeof text, float(v.value))
                                : std::to_chars(text, text + sizeof text, v.value);
        // QStringList::value gives an empty name for an id beyond the list, so such a value shows
        // with nothing before its '='.
        parts << names.value(v.channel) + QLatin1Char('=') +
                     QString::fromLatin1(text, result.ptr - text);
    }
    return parts.join(QLatin1Char(' '));
}

// A fresh parser for each call, with every piece fed at arrival time 0. The samples are described
// only after all input, by the final channel names. keep receives a copy of the parser so a test
// can read its counts.
QStringList parseWhole(InputFormat format, const std::vector<QByteArray>& pieces,
                       SampleParser* keep = nullptr) {
    SampleParser parser(format);
    std::vector<Sample> samples;
    for (const QByteArray& piece : pieces)
        parser.feed(piece, 0, samples);
    QStringList described;
    for (const Sample& sample : samples)
        described << describe(sample, parser.channelNames());
    if (keep) *keep = parser;
    return described;
}

// The same bytes fed whole, cut once at every position, and byte by byte.
void expectEverySplit(InputFormat format, const QByteArray& input, const QStringList& expected) {
    EXPECT_EQ(parseWhole(format, {input}), expected) << "whole";
    // Cuts run from 1 to size - 1 so both reads hold bytes; the result must not depend on where a
    // read boundary falls, whether inside a number, a name, a CR LF pair or a frame.
    for (qsizetype cut = 1; cut < input.size(); ++cut)
        EXPECT_EQ(parseWhole(format, {input.first(cut), input.sliced(cut)}), expected)
            << "cut at " << cut;
    std::vector<QByteArray> bytes;
    // One single-byte QByteArray for each input byte, the finest split.
    for (const char c : input)
        bytes.emplace_back(1, c);
    EXPECT_EQ(parseWhole(format, bytes), expected) << "byte by byte";
}

// Little-endian float bytes with no end marker; cases add kEnd themselves, so a frame can be left
// open.
QByteArray float32(std::initializer_list<float> values) {
    QByteArray bytes;
    for (const float value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 4; ++i)
            bytes.append(static_cast<char>(bits >> (8 * i)));
    }
    return bytes;
}

// The four bytes that close a Float32 frame; per the cases below only this value ends a frame,
// while NaN and minus infinity are read as values.
const QByteArray kEnd = QByteArray::fromHex("0000807f");

} // namespace

TEST(PlotParser, TextLinesOfEveryForm) {
    const struct {
        const char* name;
        QByteArray input;
        // One description for each sample, in order; lines that are not samples produce nothing,
        // so "not samples" expects only the one from its last line, "1 2".
        QStringList expected;
    } cases[] = {
        {"commas", "1.5,2,-3e2\n", {"ch1=1.5 ch2=2 ch3=-300"}},
        {"blanks and tabs, CR LF", "1 2\t 3\r\n", {"ch1=1 ch2=2 ch3=3"}},
        {"comma and blank together", "4, 5 ,6\n", {"ch1=4 ch2=5 ch3=6"}},
        {"CR alone ends a line", "1\r2\r", {"ch1=1", "ch1=2"}},
        {"C number forms", "+1.,.5,-0,1e999,1e-999\n", {"ch1=1 ch2=0.5 ch3=-0 ch4=inf ch5=0"}},
        {"an empty field leaves its channel out", "1,,3\n7,8\n", {"ch1=1 ch3=3", "ch1=7 ch2=8"}},
        {"a comma at the end adds nothing", "1,2,\n", {"ch1=1 ch2=2"}},
        {"name:value pairs", "temp:21.5 hum:40\n", {"temp=21.5 hum=40"}},
        {"pairs by commas, blank after the colon, a name missing",
         "temp: 21.5,hum:40\nhum:41\n",
         {"temp=21.5 hum=40", "hum=41"}},
        {"one pair", "temp:21.5\n", {"temp=21.5"}},
        {"channels keep the id of their first appearance",
         "hum:1\ntemp:2 hum:3\n",
         {"hum=1", "hum=3 temp=2"}},
        {"a name given twice keeps the last value", "a:1 a:2\n", {"a=2"}},
        {"prefix and numbers", "data:1,2,3\n", {"ch1=1 ch2=2 ch3=3"}},
        {"prefix with blanks around the numbers", "data: 1, 2\n", {"ch1=1 ch2=2"}},
        {"a prefix with one number is a pair", "data:5\n", {"data=5"}},
        {"NaN and infinities are values", "nan,inf,-Infinity\n", {"ch1=nan ch2=inf ch3=-inf"}},
        {"not samples",
         "hello\nTime: 12:30:45\n1,abc\n0x10\nx:1 y\n:5\na:\n--1\n\n \t\n1 2\n",
         {"ch1=1 ch2=2"}},
        {"a line without its end is not a sample yet", "1,2\n3", {"ch1=1 ch2=2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectEverySplit(InputFormat::Text, c.input, c.expected);
    }
}

TEST(PlotParser, ChineseNamesAreReadAsGbk) {
    // The names become GBK bytes, two per character, so the splits also cut inside characters and
    // the parser must still decode them whole.
    const QByteArray line = platform::toGbk(QStringLiteral("温度:21.5 湿度:40\n"));
    expectEverySplit(InputFormat::Text, line, {QStringLiteral("温度=21.5 湿度=40")});
}

TEST(PlotParser, Float32Frames) {
    const struct {
        const char* name;
        QByteArray input;
        QStringList expected;
    } cases[] = {
        {"one frame", float32({1.5f, -2.25f, 0.1f}) + kEnd, {"ch1=1.5 ch2=-2.25 ch3=0.1"}},
        {"frames back to back",
         float32({1, 2}) + kEnd + float32({3}) + kEnd,
         {"ch1=1 ch2=2", "ch1=3"}},
        {"NaN and minus infinity are values, only plus infinity ends",
         float32({NAN, -INFINITY, 7}) + kEnd,
         {"ch1=nan ch2=-inf ch3=7"}},
        {"an empty frame is no sample", kEnd + float32({4}) + kEnd, {"ch1=4"}},
        {"a frame without its end is not a sample yet",
         float32({1}) + kEnd + float32({2}),
         {"ch1=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectEverySplit(InputFormat::Float32, c.input, c.expected);
    }
}

TEST(PlotParser, ArrivalTimeIsThatOfTheFirstByte) {
    for (const InputFormat format : {InputFormat::Text, InputFormat::Float32}) {
        const bool text = format == InputFormat::Text;
        // The first sample's bytes arrive at 100 and its end at 200; the second starts in the read
        // at 200 and ends at 300, so each sample takes the time of its first byte, not of its end.
        const QByteArray first = text ? QByteArray("1") : float32({1});
        const QByteArray second = text ? QByteArray("\n2") : kEnd + float32({2});
        const QByteArray end = text ? QByteArray("\n") : kEnd;
        SampleParser parser(format);
        std::vector<Sample> samples;
        parser.feed(first, 100, samples);
        parser.feed(second, 200, samples);
        parser.feed(end, 300, samples);
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[0].arrivalMs, 100);
        EXPECT_EQ(samples[1].arrivalMs, 200);
        // Text values are held as doubles, Float32 ones as floats.
        EXPECT_EQ(samples[0].width, text ? NumberWidth::Double : NumberWidth::Float);
    }
}

TEST(PlotParser, NonFiniteValuesAreCounted) {
    SampleParser parser;
    // Three lines give three samples; nan and inf count as non-finite even though they are kept as
    // values.
    parseWhole(InputFormat::Text, {"nan,1\ninf\n2\n"}, &parser);
    EXPECT_EQ(parser.counts().nonFiniteValues, 2u);
    EXPECT_EQ(parser.counts().samples, 3u);
}

TEST(PlotParser, ChannelsBeyondThirtyTwoAreIgnoredAndReportedOnce) {
    QByteArray wide;
    // Thirty-three numbers on one line, one more than the channel limit.
    for (int i = 1; i <= 33; ++i)
        wide += QByteArray::number(i) + (i < 33 ? "," : "\n");
    SampleParser parser;
    std::vector<Sample> samples;
    parser.feed(wide, 0, samples);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].values.size(), 32u);
    EXPECT_EQ(samples[0].values.back().value, 32);
    EXPECT_EQ(parser.channelNames().size(), 32);
    EXPECT_EQ(parser.channelNames().back(), QStringLiteral("ch32"));
    // The notice is handed out once; taking it clears it.
    EXPECT_TRUE(parser.takeChannelLimitNotice());
    EXPECT_FALSE(parser.takeChannelLimitNotice());

    // A new name after that: ignored, counted, not reported again; known ones still plot.
    parser.feed("other:1 ch2:5\n", 0, samples);
    parser.feed(wide, 0, samples);
    EXPECT_FALSE(parser.takeChannelLimitNotice());
    EXPECT_EQ(parser.counts().ignoredValues, 3u);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(describe(samples[1], parser.channelNames()), QStringLiteral("ch2=5"));
}

TEST(PlotParser, AMegabyteLineWithoutAnEndIsNotHeld) {
    SampleParser parser;
    std::vector<Sample> samples;
    // A thousand reads of 1000 digits with no line end, a megabyte in all; held bytes must stay
    // within kMaxLineBytes after every read.
    const QByteArray chunk(1000, '1');
    for (int i = 0; i < 1000; ++i) {
        parser.feed(chunk, 0, samples);
        ASSERT_LE(parser.heldBytes(), SampleParser::kMaxLineBytes);
    }
    // The 2 ends the overlong line and is dropped with it; only 3 comes through, as channel 0.
    parser.feed("2\n3\n", 0, samples);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].values, (std::vector<plot::ChannelValue>{{0, 3}}));
    EXPECT_EQ(parser.counts().droppedLongLines, 1u);
}

TEST(PlotParser, Float32StreamWithoutEndsIsDroppedAfterThirtyTwoValues) {
    SampleParser parser(InputFormat::Float32);
    std::vector<Sample> samples;
    const QByteArray ones = float32({1, 1, 1, 1});
    // 262144 values with no marker; the parser may hold at most 33 values' worth, one over the
    // channel limit.
    for (int i = 0; i < 65536; ++i) {
        parser.feed(ones, 0, samples);
        ASSERT_LE(parser.heldBytes(), 4 * (plot::kMaxChannels + 1));
    }
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(parser.counts().droppedFrames, 1u); // then looking for an end marker
    // The first kEnd ends the search, and the frame after it is read normally, giving one sample
    // of 5.
    parser.feed(kEnd + float32({5}) + kEnd, 0, samples);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].values, (std::vector<plot::ChannelValue>{{0, 5}}));
}

// A stream joined one byte into a frame is out of step: its end markers never fall on a
// four-byte boundary. After 33 values' worth the parser drops what it holds and finds the
// next marker at any position; from there every frame comes through.
TEST(PlotParser, Float32StreamOutOfStepFindsItsFrames) {
    // A stray byte, then 40 frames, each holding its index i as one float followed by kEnd.
    QByteArray stream("\xAA");
    for (int i = 0; i < 40; ++i)
        stream += float32({float(i)}) + kEnd;
    const QStringList described = parseWhole(InputFormat::Float32, {stream});
    // Frame i takes bytes 1 + 8i to 8 + 8i; the 132 bytes dropped reach into frame 16, whose
    // marker (bytes 133 to 136) brings the stream back in step for frame 17.
    QStringList expected;
    // Frames 16 and earlier are lost; 17 to 39 come through, 23 samples, each whole number printed
    // by to_chars without a point, just as arg writes it.
    for (int i = 17; i < 40; ++i)
        expected << QStringLiteral("ch1=%1").arg(i);
    EXPECT_EQ(described, expected);
}
