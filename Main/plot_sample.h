#pragma once
// One sample of the plot: the values that arrived together (one text line or one float32
// frame), by channel id. Channel ids count from 0 in the order the channels first appeared.

#include <QString>
#include <QtGlobal>
#include <vector>

namespace plot {

// At most this many channels are plotted; values for further ones are ignored.
inline constexpr int kMaxChannels = 32;

// How a value arrived, which decides the shortest form that reads back to it.
enum class NumberWidth { Double, Float };

struct ChannelValue {
    int channel = 0;
    double value = 0; // NaN and infinities are kept: they are counted, never drawn
    bool operator==(const ChannelValue&) const = default;
};

struct Sample {
    qint64 arrivalMs = 0; // when the first byte of its line or frame arrived
    NumberWidth width = NumberWidth::Double;
    std::vector<ChannelValue> values; // ascending channel id; a missing channel is absent
    bool operator==(const Sample&) const = default;
};

// The name of the n-th positional channel, counted from 0: "ch1", "ch2", ...
QString positionalName(int index);

} // namespace plot
