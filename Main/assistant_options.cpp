/*
 * Reads and writes the plot and send options in a SettingsStore under fixed key names. Each read
 * function starts from the options it is given and replaces only values whose keys exist and whose
 * contents are valid, so defaults survive missing keys. The write functions store text that the
 * read functions parse back: float32 is written by name and text as an empty string, and plot
 * limits are written as numbers or as empty for automatic.
 */
#include "assistant_options.h"

#include "plot_store.h"
#include "settings_store.h"

#include <algorithm>
#include <cmath>

namespace assistant {

namespace {

const QString kPlotView = QStringLiteral("PlotView");
const QString kPlotFormat = QStringLiteral("PlotFormat");
const QString kPlotPoints = QStringLiteral("PlotPoints");
const QString kPlotYMin = QStringLiteral("PlotYMin");
const QString kPlotYMax = QStringLiteral("PlotYMax");
const QString kPlotRecordFile = QStringLiteral("PlotRecordFile");
const QString kSendChecksum = QStringLiteral("SendChecksum");
const QString kSendChecksumFrom = QStringLiteral("SendChecksumFrom");
const QString kSendLineEnd = QStringLiteral("SendLineEnd");
const QString kSendListPanel = QStringLiteral("SendListPanel");

const QString kFloat32 = QStringLiteral("float32");

// Empty means automatic; so does anything that is not a finite number.
std::optional<double> readLimit(const platform::SettingsStore& store, const QString& name,
                                std::optional<double> current) {
    // A missing key keeps the current limit; a key that exists but is empty or not a number makes
    // the limit automatic.
    const std::optional<QString> text = store.readString(name);
    if (!text) return current;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok); // C number form, whatever the locale
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

QString limitText(std::optional<double> limit) {
    // Seventeen significant digits let any double be read back exactly.
    return limit ? QString::number(*limit, 'g', 17) : QString();
}

} // namespace

PlotOptions readPlotOptions(const platform::SettingsStore& store, PlotOptions options) {
    if (const auto view = store.readBool(kPlotView)) options.view = *view;
    if (const auto format = store.readString(kPlotFormat))
        options.format =
            format->trimmed() == kFloat32 ? plot::InputFormat::Float32 : plot::InputFormat::Text;
    if (const auto points = store.readInteger(kPlotPoints))
        options.points =
            std::clamp(*points, plot::ChannelStore::kMinPoints, plot::ChannelStore::kMaxPoints);
    options.yMin = readLimit(store, kPlotYMin, options.yMin);
    options.yMax = readLimit(store, kPlotYMax, options.yMax);
    if (const auto file = store.readString(kPlotRecordFile)) options.recordFile = file->trimmed();
    return options;
}

SendOptions readSendOptions(const platform::SettingsStore& store, SendOptions options) {
    // An unknown name leaves the choice as it was rather than guessing.
    if (const auto name = store.readString(kSendChecksum))
        if (const auto checksum = sending::checksumNamed(name->trimmed()))
            options.checksum = *checksum;
    if (const auto from = store.readInteger(kSendChecksumFrom))
        options.checksumFrom = std::max(*from, 0);
    if (const auto name = store.readString(kSendLineEnd))
        if (const auto lineEnd = sending::lineEndNamed(name->trimmed())) options.lineEnd = *lineEnd;
    if (const auto panel = store.readBool(kSendListPanel)) options.listPanel = *panel;
    return options;
}

void writePlotOptions(platform::SettingsStore& store, const PlotOptions& options) {
    store.writeBool(kPlotView, options.view);
    store.writeString(kPlotFormat,
                      options.format == plot::InputFormat::Float32 ? kFloat32 : QString());
    store.writeInteger(kPlotPoints, options.points);
    store.writeString(kPlotYMin, limitText(options.yMin));
    store.writeString(kPlotYMax, limitText(options.yMax));
    store.writeString(kPlotRecordFile, options.recordFile);
}

void writeSendOptions(platform::SettingsStore& store, const SendOptions& options) {
    store.writeString(kSendChecksum, sending::checksumName(options.checksum));
    store.writeInteger(kSendChecksumFrom, options.checksumFrom);
    store.writeString(kSendLineEnd, sending::lineEndName(options.lineEnd));
    store.writeBool(kSendListPanel, options.listPanel);
}

} // namespace assistant
