/*
 * Adapts the form's polled driver to core::Transport. open turns the engine's line settings into
 * positions in the driver's lists and hands them to the assistant's ComPort_Open. Received bytes
 * gather in the driver's RxAccum, and takeReceived drains them. The driver's lineFailed is passed
 * on only while openedByUs_ holds, so a port opened other than through open() does not fail a run.
 */
#include "window_port_transport.h"

#include "main_form.h"
#include "nox_comm_driver.h"
#include "port_map.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

// The index of `value` in `list`, the driver's enumerations being list positions.
template <typename T, std::size_t N>
std::optional<int> positionIn(const T (&list)[N], const T& value) {
    const auto found = std::find(std::begin(list), std::end(list), value);
    return found == std::end(list) ? std::nullopt : std::optional(int(found - std::begin(list)));
}

// These lists follow the order of the driver's own tables in lineSettingsOf, which adds 5 to the
// data-bits value, so position 3 means 8 bits.
constexpr int kDataBits[] = {5, 6, 7, 8};
constexpr platform::StopBits kStopBits[] = {platform::StopBits::One, platform::StopBits::OneAndHalf,
                                            platform::StopBits::Two};
constexpr platform::Parity kParities[] = {platform::Parity::None, platform::Parity::Odd,
                                          platform::Parity::Even, platform::Parity::Mark,
                                          platform::Parity::Space};

// Matches exactly against the driver's port names. Any other name gives nullopt, and open refuses
// it.
std::optional<int> portIndexOf(const QString& name) {
    for (int i = 0; i < platform::kPortNameCount; ++i)
        if (platform::portName(i) == name) return i;
    return std::nullopt;
}

} // namespace

WindowPortTransport::WindowPortTransport(TMainForm& form, QObject* parent)
    : core::Transport(parent), form_(form), driver_(*form.ComDriver) {
    connect(&driver_, &TNoxCommDriver::received, this, &core::Transport::bytesArrived);
    // A pulled adapter ends a download at once, not at the step's time-out.
    connect(&driver_, &TNoxCommDriver::lineFailed, this, [this] {
        if (openedByUs_) emit lineFailed(QStringLiteral("设备已不在（适配器被拔出？）"));
    });
}

bool WindowPortTransport::open(const QString& port, const platform::LineSettings& settings,
                               QString* errorText) {
    // Cleared first, so a refused or failed open leaves it false.
    openedByUs_ = false;
    const auto portIndex = portIndexOf(port);
    const auto baud = positionIn(platform::kBaudRates, settings.baud);
    const auto dataBits = positionIn(kDataBits, settings.dataBits);
    const auto stopBits = positionIn(kStopBits, settings.stopBits);
    const auto parity = positionIn(kParities, settings.parity);
    // Any value missing from its list, such as a rate the driver does not offer, refuses the whole
    // set before the port is touched.
    if (!portIndex || !baud || !dataBits || !stopBits || !parity) {
        if (errorText)
            *errorText = QStringLiteral("%1: 窗口的串口不支持这组设置（%2 波特）")
                             .arg(port)
                             .arg(settings.baud);
        return false;
    }
    settings_ = settings;
    // ComPort_Open shows its own message when the port cannot be had.
    openedByUs_ = form_.Assistant->ComPort_Open({*portIndex, *baud, *dataBits, *stopBits, *parity});
    return openedByUs_;
}

void WindowPortTransport::close() {
    openedByUs_ = false;
    form_.ComPort_Close();
}

bool WindowPortTransport::isOpen() const {
    return driver_.IsOpen();
}

std::int64_t WindowPortTransport::write(const QByteArray& bytes) {
    // The driver returns the count sent. It returns a negative value when the device stops taking
    // data or its room stays empty past OutputTimeout.
    return driver_.WriteBytes(bytes.constData(), std::int32_t(bytes.size()));
}

QByteArray WindowPortTransport::takeReceived() {
    const QByteArray taken(reinterpret_cast<const char*>(driver_.RxAccum), driver_.RxAccumCount);
    // Zeroing the count empties the accumulation area, so each byte is returned only once.
    driver_.RxAccumCount = 0;
    return taken;
}

qsizetype WindowPortTransport::receivedCount() const {
    return driver_.RxAccumCount;
}

bool WindowPortTransport::setModemLine(platform::ModemLine line, bool raised) {
    if (line == platform::ModemLine::Dtr)
        driver_.SetDTRLine(raised);
    else
        driver_.SetRTSLine(raised);
    // Always true, because the driver does nothing on a closed port.
    return true;
}

// The driver sets the line up again as at opening (DTR and RTS included).
bool WindowPortTransport::setBaudRate(std::uint32_t baud) {
    const auto speed = positionIn(platform::kBaudRates, baud);
    if (!speed || !driver_.IsOpen()) return false;
    driver_.setComPortSpeed(static_cast<TComPortBaudRate>(*speed));
    settings_.baud = baud;
    return true;
}

bool WindowPortTransport::setParity(platform::Parity parity) {
    const auto position = positionIn(kParities, parity);
    if (!position || !driver_.IsOpen()) return false;
    driver_.setComPortParity(static_cast<TComPortParity>(*position));
    settings_.parity = parity;
    return true;
}

bool WindowPortTransport::purge(bool input, bool output) {
    driver_.PurgeQueues(input, output);
    // Bytes already moved into RxAccum are dropped too, not only those in the device's queue.
    if (input) driver_.RxAccumCount = 0;
    return true;
}
