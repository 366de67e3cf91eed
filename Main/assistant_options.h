#pragma once
// The settings values of the assistant's plot and of what it appends to sends: read each on
// its own, so that a file without them, or with one of them damaged, leaves the others and
// the assistant as they were. No widgets: the assistant page applies what is read.

#include "plot_parser.h"
#include "send_checksum.h"

#include <QString>
#include <optional>

namespace platform {
class SettingsStore;
}

namespace assistant {

struct PlotOptions {
    bool view = false;                                  // PlotView
    plot::InputFormat format = plot::InputFormat::Text; // PlotFormat ("float32"; else text)
    int points = 1000;                                  // PlotPoints, 10 to 1,000,000
    std::optional<double> yMin = {};                    // PlotYMin (empty: automatic)
    std::optional<double> yMax = {};                    // PlotYMax (empty: automatic)
    QString recordFile = {};                            // PlotRecordFile (empty: none)
    bool operator==(const PlotOptions&) const = default;
};

struct SendOptions {
    sending::Checksum checksum = sending::Checksum::None; // SendChecksum
    int checksumFrom = 0;                              // SendChecksumFrom: the first byte covered
    sending::LineEnd lineEnd = sending::LineEnd::None; // SendLineEnd
    bool listPanel = false;                            // SendListPanel
    bool operator==(const SendOptions&) const = default;
};

// Starting from `options`, every value present and readable replaces its field; the rest stay.
PlotOptions readPlotOptions(const platform::SettingsStore& store, PlotOptions options = {});
SendOptions readSendOptions(const platform::SettingsStore& store, SendOptions options = {});
void writePlotOptions(platform::SettingsStore& store, const PlotOptions& options);
void writeSendOptions(platform::SettingsStore& store, const SendOptions& options);

} // namespace assistant
