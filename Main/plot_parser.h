#pragma once
// Turns the bytes the port delivers into plot samples, whichever way the reads cut them.
//
// Text: one sample per line (CR, LF or CR LF ends it), its form decided per line:
//   "1.5,2,-3e2"       numbers separated by commas, blanks or tabs: ch1, ch2, ch3
//   "temp:21.5 hum:40" name:value pairs separated by commas or blanks: channels by name
//   "data:1,2,3"       a prefix, a colon and two or more comma-separated numbers: ch1..ch3
// Any other line is not a sample. A line longer than kMaxLineBytes is dropped whole, so a
// stream without line ends holds no more than that.
//
// Float32: little-endian float32 values, each frame ending in 00 00 80 7F. A frame that has
// not ended after kMaxChannels values is dropped, and the parser looks for the next end
// marker at any byte position to find the frames again.

#include "plot_sample.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <vector>

namespace plot {

enum class InputFormat { Text, Float32 };

// Counts of what did not become a plotted value.
struct ParseCounts {
    quint64 samples = 0;
    quint64 nonFiniteValues = 0;  // NaN or infinite: kept in the sample, not drawn
    quint64 ignoredValues = 0;    // for a channel beyond kMaxChannels
    quint64 droppedLongLines = 0; // text lines longer than kMaxLineBytes
    quint64 droppedFrames = 0;    // float32 frames with no end marker in time
    bool operator==(const ParseCounts&) const = default;
};

class SampleParser {
public:
    static constexpr qsizetype kMaxLineBytes = 4096;

    explicit SampleParser(InputFormat format = InputFormat::Text);

    InputFormat format() const { return format_; }
    // Bytes that arrived together at `arrivalMs`; complete samples are appended to `out`.
    void feed(const char* bytes, qsizetype count, qint64 arrivalMs, std::vector<Sample>& out);
    void feed(const QByteArray& bytes, qint64 arrivalMs, std::vector<Sample>& out) {
        feed(bytes.constData(), bytes.size(), arrivalMs, out);
    }

    // Channel names by id, in the order they first appeared.
    const QStringList& channelNames() const { return names_; }
    const ParseCounts& counts() const { return counts_; }
    // True once, the first time a value for a channel beyond kMaxChannels was ignored, so
    // that the user is told one time only.
    bool takeChannelLimitNotice();
    // Bytes held for a sample not yet complete: never more than kMaxLineBytes (text) or
    // kMaxChannels + 1 values (float32), whatever arrives.
    qsizetype heldBytes() const { return line_.size() + frame_.size() + tail_.size(); }

private:
    void feedText(const char* bytes, qsizetype count, qint64 arrivalMs, std::vector<Sample>& out);
    void feedFloat32(const char* bytes, qsizetype count, qint64 arrivalMs,
                     std::vector<Sample>& out);
    void endLine(std::vector<Sample>& out);
    void addValue(const QString& name, double value, Sample& sample);
    void emitSample(Sample& sample, std::vector<Sample>& out);

    InputFormat format_;
    QStringList names_;
    QHash<QString, int> ids_;
    ParseCounts counts_;
    bool limitNoticeDue_ = false;
    bool limitNoticed_ = false;

    // Text: the open line.
    QByteArray line_;
    bool lineStarted_ = false;
    bool lineTooLong_ = false;
    qint64 lineStartMs_ = 0;

    // Float32: the open frame, or the search for an end marker after a dropped one.
    QByteArray frame_;
    bool frameStarted_ = false;
    qint64 frameStartMs_ = 0;
    bool resyncing_ = false;
    QByteArray tail_; // resyncing: the last bytes seen, which may begin a marker
};

} // namespace plot
