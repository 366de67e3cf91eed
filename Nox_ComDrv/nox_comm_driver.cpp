#include "nox_comm_driver.h"

#include "clock.h"
#include "port_map.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

platform::LineSettings lineSettingsOf(TComPortBaudRate speed, TComPortDataBits dataBits,
                                      TComPortStopBits stopBits, TComPortParity parity,
                                      TComPortHwHandshaking hw, TComPortSwHandshaking sw) {
    static constexpr platform::StopBits kStopBits[] = {
        platform::StopBits::One, platform::StopBits::OneAndHalf, platform::StopBits::Two};
    static constexpr platform::Parity kParity[] = {platform::Parity::None, platform::Parity::Odd,
                                                   platform::Parity::Even, platform::Parity::Mark,
                                                   platform::Parity::Space};
    platform::LineSettings settings;
    settings.baud = platform::kBaudRates[speed];
    settings.dataBits = static_cast<int>(dataBits) + 5;
    settings.stopBits = kStopBits[stopBits];
    settings.parity = kParity[parity];
    settings.rtsCtsFlowControl = hw == hhRTSCTS;
    settings.xonXoffFlowControl = sw == shXONXOFF;
    return settings;
}

} // namespace

TNoxCommDriver::TNoxCommDriver(QObject* owner)
    : QObject(owner), pollTimer_(this, 5, false), readReady_(QSocketNotifier::Read),
      ReadBuffer(1024) {
    connect(&pollTimer_, &platform::FormTimer::timeout, this, &TNoxCommDriver::PollTick);
    connect(&readReady_, &QSocketNotifier::activated, this, &TNoxCommDriver::PollTick);
}

TNoxCommDriver::~TNoxCommDriver() {
    ClosePort();
}

void TNoxCommDriver::setComPort(TComPortNumber value) {
    if (!IsOpen()) comPort_ = value;
}

void TNoxCommDriver::reconfigureIfOpen() {
    if (IsOpen()) ConfigurePort();
}

void TNoxCommDriver::setComPortSpeed(TComPortBaudRate value) {
    speed_ = value;
    reconfigureIfOpen();
}

void TNoxCommDriver::setComPortDataBits(TComPortDataBits value) {
    dataBits_ = value;
    reconfigureIfOpen();
}

void TNoxCommDriver::setComPortStopBits(TComPortStopBits value) {
    stopBits_ = value;
    reconfigureIfOpen();
}

void TNoxCommDriver::setComPortParity(TComPortParity value) {
    parity_ = value;
    reconfigureIfOpen();
}

void TNoxCommDriver::setComPortHwHandshaking(TComPortHwHandshaking value) {
    hwHandshaking_ = value;
    reconfigureIfOpen();
}

void TNoxCommDriver::setComPortSwHandshaking(TComPortSwHandshaking value) {
    swHandshaking_ = value;
    reconfigureIfOpen();
}

void TNoxCommDriver::setComPortInBufSize(std::uint16_t value) {
    if (IsOpen()) return;
    inBufSize_ = value;
    ReadBuffer.assign(value, 0);
}

void TNoxCommDriver::setComPortPollingDelay(std::uint16_t value) {
    if (value == pollingDelay_) return;
    pollingDelay_ = value;
    // A running timer restarts with the new period; a stopped one just keeps it.
    pollTimer_.setInterval(value);
}

bool TNoxCommDriver::OpenPort() {
    if (IsOpen()) return true;
    devicePath_ = platform::devicePathForPort(static_cast<int>(comPort_));
    if (!line_.open(devicePath_)) return false;
    if (!ConfigurePort()) return false;
    // A network server that refused the settings has failed the line (and said why).
    if (!line_.failureReason().isEmpty()) {
        line_.close();
        return false;
    }
    platform::holdPortName(static_cast<int>(comPort_), devicePath_);
    failureTold_ = false;
    pollTimer_.setInterval(pollingDelay_);
    pollTimer_.setEnabled(true);
    readReady_.setSocket(line_.fd());
    readReady_.setEnabled(true);
    return true;
}

void TNoxCommDriver::ClosePort() {
    if (!IsOpen()) return;
    pollTimer_.setEnabled(false);
    readReady_.setEnabled(false);
    line_.close();
    platform::releasePortName(static_cast<int>(comPort_));
}

bool TNoxCommDriver::ConfigurePort() {
    if (!IsOpen()) return false;
    // Whether the device accepted the settings is not checked: a refused configuration
    // leaves the line as it was, as on any port.
    line_.configure(
        lineSettingsOf(speed_, dataBits_, stopBits_, parity_, hwHandshaking_, swHandshaking_));
    line_.setModemLine(platform::ModemLine::Dtr, EnableDTROnOpen);
    if (hwHandshaking_ != hhRTSCTS) line_.setModemLine(platform::ModemLine::Rts, false);
    PurgeQueues(true, true);
    // The kernel sizes a tty's queues itself; there is no request that could be refused.
    return true;
}

void TNoxCommDriver::PurgeQueues(bool Input, bool Output) {
    if (IsOpen()) line_.purge(Input, Output);
}

std::uint16_t TNoxCommDriver::OutputRoom() {
    if (!IsOpen()) return 65535;
    const int queued = std::max(0, line_.queuedOutput());
    return static_cast<std::uint16_t>(outBufSize_ - queued);
}

std::int32_t TNoxCommDriver::WriteBytes(const void* Data, std::int32_t Count) {
    if (!IsOpen()) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    std::int32_t sent = 0;
    std::uint32_t since = platform::tickCountMs();
    while (Count > 0) {
        if (OutputRoom() > 0) {
            // A device that errors (hung up, unplugged) or takes nothing for OutputTimeout
            // has stopped taking data.
            const std::int64_t written = line_.write(bytes + sent, Count, OutputTimeout);
            if (written <= 0) return kPortStoppedTakingData;
            sent += static_cast<std::int32_t>(written);
            Count -= static_cast<std::int32_t>(written);
            since = platform::tickCountMs();
            continue;
        }
        if (static_cast<std::uint32_t>(platform::tickCountMs() - since) > OutputTimeout)
            return -sent;
        std::this_thread::yield();
    }
    return sent;
}

std::int32_t TNoxCommDriver::WriteText(const QByteArray& S) {
    if (S.isEmpty()) return 0;
    return WriteBytes(S.constData(), static_cast<std::int32_t>(S.size()));
}

void TNoxCommDriver::SetDTRLine(bool State) {
    if (IsOpen()) line_.setModemLine(platform::ModemLine::Dtr, State);
}

void TNoxCommDriver::SetRTSLine(bool State) {
    if (IsOpen()) line_.setModemLine(platform::ModemLine::Rts, State);
}

QByteArray TNoxCommDriver::RxAccumText() const {
    return QByteArray(reinterpret_cast<const char*>(RxAccum), RxAccumCount);
}

void TNoxCommDriver::PollTick() {
    if (!IsOpen()) return;
    // One read never takes more than the accumulation area holds, whatever the buffer size.
    const auto limit =
        std::min<std::int64_t>(static_cast<std::int64_t>(ReadBuffer.size()), kRxAccumSize);
    const std::int64_t got = line_.read(ReadBuffer.data(), limit);
    if (got < 0) {
        // A failed device (hung up, unplugged) stays readable for ever: the notifier would
        // fire without pause. The polling timer keeps trying at its own pace instead.
        readReady_.setEnabled(false);
        if (!failureTold_) {
            failureTold_ = true;
            emit lineFailed();
        }
        return;
    }
    if (got == 0) return;
    readReady_.setEnabled(true);
    const auto n = static_cast<std::uint16_t>(got);
    if (RxAccumCount + n >= kRxAccumSize) RxAccumCount = 0;
    std::memcpy(RxAccum + RxAccumCount, ReadBuffer.data(), n);
    RxAccumCount = static_cast<std::uint16_t>(RxAccumCount + n);
    if (OnReceiveData) OnReceiveData(this, ReadBuffer.data(), n);
    // The handler may have closed the port; the bytes are in RxAccum all the same.
    emit received();
}
