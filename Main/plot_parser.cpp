/*
 * Turns port bytes into samples, keeping an open line or frame between calls. feed sends text
 * bytes to feedText, which gathers each line into `line_` and hands it to parseTextLine at its
 * end. Float32 bytes go to feedFloat32, which gathers 4-byte groups until the end marker. Both
 * paths pass values through addValue, which gives each new name the next channel id. That id list
 * is shared by every sample for the parser's life. emitSample then sorts the sample, counts it and
 * appends it. A sample's time is that of the first call that delivered bytes of it.
 */
#include "plot_parser.h"

#include "plot_text_line.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plot {

namespace {

// The float32 frame end: +infinity, little-endian.
constexpr char kFrameEnd[4] = {0x00, 0x00, static_cast<char>(0x80), 0x7F};

// Compares the last four bytes, not the first, so a frame's values never need scanning.
bool endsWithMarker(const QByteArray& bytes) {
    return bytes.size() >= 4 &&
           std::memcmp(bytes.constData() + bytes.size() - 4, kFrameEnd, 4) == 0;
}

// The bits are assembled little-endian whatever the host's byte order, then reinterpreted as a
// float and widened to double.
double floatAt(const char* bytes) {
    const std::uint32_t bits =
        static_cast<std::uint8_t>(bytes[0]) |
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[1])) << 8 |
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[2])) << 16 |
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[3])) << 24;
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

QString positionalName(int index) {
    // Index 0 becomes "ch1".
    return QStringLiteral("ch%1").arg(index + 1);
}

SampleParser::SampleParser(InputFormat format) : format_(format) {}

// Clears the flag as it reports it, while `limitNoticed_` stays set, so the notice can never be
// due again.
bool SampleParser::takeChannelLimitNotice() {
    const bool due = limitNoticeDue_;
    limitNoticeDue_ = false;
    return due;
}

void SampleParser::feed(const char* bytes, qsizetype count, qint64 arrivalMs,
                        std::vector<Sample>& out) {
    if (format_ == InputFormat::Text)
        feedText(bytes, count, arrivalMs, out);
    else
        feedFloat32(bytes, count, arrivalMs, out);
}

void SampleParser::feedText(const char* bytes, qsizetype count, qint64 arrivalMs,
                            std::vector<Sample>& out) {
    const char* end = bytes + count;
    for (const char* p = bytes; p < end;) {
        // CR and LF each end a line, so CR LF ends one line and then an empty one. endLine emits
        // nothing for that empty line, because `lineStarted_` is still false.
        const char* lineEnd = std::find_if(p, end, [](char c) { return c == '\r' || c == '\n'; });
        if (lineEnd > p) {
            if (!lineStarted_) {
                lineStarted_ = true;
                lineStartMs_ = arrivalMs;
            }
            if (!lineTooLong_) {
                // Example: 4000 bytes held and 100 more arrive, 4100 > 4096, so the line is
                // dropped. Later chunks are skipped until a line end.
                if (line_.size() + (lineEnd - p) > kMaxLineBytes) {
                    // Not a sample of any form: stop holding it, wait for its end.
                    lineTooLong_ = true;
                    line_.clear();
                    line_.squeeze();
                    ++counts_.droppedLongLines;
                } else {
                    line_.append(p, lineEnd - p);
                }
            }
        }
        // No line end in this chunk: the line stays open for the next feed.
        if (lineEnd == end) break;
        endLine(out);
        p = lineEnd + 1;
    }
}

void SampleParser::endLine(std::vector<Sample>& out) {
    // A dropped or empty line yields no sample, but the state below is reset all the same.
    if (lineStarted_ && !lineTooLong_) {
        if (const auto values = parseTextLine(line_)) {
            Sample sample;
            sample.arrivalMs = lineStartMs_;
            sample.width = NumberWidth::Double;
            // Positional values take the names "ch1", "ch2" and so on, so "1,2" and "ch1:5" share
            // a channel.
            for (const LineValue& value : *values)
                addValue(value.position >= 0 ? positionalName(value.position) : value.name,
                         value.value, sample);
            emitSample(sample, out);
        }
    }
    line_.clear();
    lineStarted_ = false;
    lineTooLong_ = false;
}

void SampleParser::feedFloat32(const char* bytes, qsizetype count, qint64 arrivalMs,
                               std::vector<Sample>& out) {
    for (qsizetype i = 0; i < count; ++i) {
        // A 4-byte window slides over the bytes until it equals the marker; the byte after the
        // marker starts a fresh frame.
        if (resyncing_) {
            tail_.append(bytes[i]);
            if (tail_.size() > 4) tail_.remove(0, 1);
            if (endsWithMarker(tail_)) {
                resyncing_ = false;
                tail_.clear();
            }
            continue;
        }
        if (!frameStarted_) {
            frameStarted_ = true;
            frameStartMs_ = arrivalMs;
        }
        frame_.append(bytes[i]);
        // The marker is only looked for at 4-byte boundaries of the frame.
        if (frame_.size() % 4 != 0) continue;
        if (endsWithMarker(frame_)) {
            Sample sample;
            sample.arrivalMs = frameStartMs_;
            sample.width = NumberWidth::Float;
            // The marker is not a value. A frame of the marker alone makes an empty sample, which
            // emitSample discards.
            const qsizetype valueCount = frame_.size() / 4 - 1;
            for (qsizetype v = 0; v < valueCount; ++v)
                addValue(positionalName(static_cast<int>(v)), floatAt(frame_.constData() + 4 * v),
                         sample);
            emitSample(sample, out);
            frame_.clear();
            frameStarted_ = false;
        } else if (frame_.size() / 4 > kMaxChannels) {
            // No end marker where one must be: the frame is lost, and the stream may be out
            // of step by a byte or more, so the next marker is looked for at every position.
            ++counts_.droppedFrames;
            frame_.clear();
            frameStarted_ = false;
            resyncing_ = true;
        }
    }
}

void SampleParser::addValue(const QString& name, double value, Sample& sample) {
    auto found = ids_.constFind(name);
    if (found == ids_.constEnd()) {
        // Once the limit is reached, new names are refused, while channels already known keep
        // receiving values.
        if (names_.size() >= kMaxChannels) {
            ++counts_.ignoredValues;
            if (!limitNoticed_) {
                limitNoticed_ = true;
                limitNoticeDue_ = true;
            }
            return;
        }
        found = ids_.insert(name, static_cast<int>(names_.size()));
        names_.append(name);
    }
    // A non-finite value is counted but still stored.
    if (!std::isfinite(value)) ++counts_.nonFiniteValues;
    const int id = found.value();
    // A channel named twice in one line keeps its last value.
    const auto same = std::find_if(sample.values.begin(), sample.values.end(),
                                   [id](const ChannelValue& v) { return v.channel == id; });
    if (same != sample.values.end())
        same->value = value;
    else
        sample.values.push_back({id, value});
}

void SampleParser::emitSample(Sample& sample, std::vector<Sample>& out) {
    if (sample.values.empty()) return;
    // Ordered by channel id, as CsvWriter::rows needs to walk values and columns together.
    std::sort(sample.values.begin(), sample.values.end(),
              [](const ChannelValue& a, const ChannelValue& b) { return a.channel < b.channel; });
    ++counts_.samples;
    out.push_back(std::move(sample));
}

} // namespace plot
