#pragma once
// A serial port reached over the network: RFC 2217 (telnet with the serial-port option)
// or a raw TCP connection. The serial layer hands a line to this class when its name is a
// network address, so every driver above it takes network ports as it takes devices.
//
// The client only connects, to the address the user gave; nothing listens. What the server
// sends besides data (notifications, its signature) is recorded or ignored, never acted on
// beyond the line's own state.

#include "network_address.h"
#include "serial_line.h"
#include "telnet_codec.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace platform {

class NetworkLine {
public:
    struct Timeouts {
        int connectMs = 5000; // reaching the server
        int answerMs = 3000;  // the server answering the negotiation or a line setting
    };
    // For every line opened afterwards; tests shorten them.
    static void setTimeouts(const Timeouts& timeouts);
    static Timeouts timeouts();

    NetworkLine() = default;
    ~NetworkLine();
    NetworkLine(const NetworkLine&) = delete;
    NetworkLine& operator=(const NetworkLine&) = delete;

    // Connects and, for RFC 2217, negotiates binary transmission and the serial-port option.
    // False with the reason in `errorText`, naming the address, and errno in `error`.
    bool open(const NetworkAddress& address, QString* errorText, int* error);
    void close();
    int fd() const { return fd_; }
    bool controlsLine() const { return address_.kind == NetworkPortKind::Rfc2217; }

    // RFC 2217: sends the settings and waits for the server to confirm them; false (and the
    // line failed) when the server keeps other values or does not answer. Raw: the server's
    // settings are fixed, so only the first settings and the same again count as taken.
    bool configure(const LineSettings& settings);
    // RFC 2217 only; the server does not confirm modem lines on every device.
    bool setModemLine(ModemLine line, bool raised);
    bool purge(bool input, bool output);

    // As SerialLine::read and write; -1 once the connection has failed.
    std::int64_t read(void* buffer, std::int64_t maxBytes);
    std::int64_t write(const void* data, std::int64_t count, int stallMs);
    // Data already taken from the socket (while waiting for an answer) and not yet read.
    qsizetype pendingInput() const { return pending_.size(); }

    // Why the line failed, naming the address; empty while it works.
    const QString& failure() const { return failure_; }

    // What the server last reported (NOTIFY-LINESTATE, NOTIFY-MODEMSTATE).
    std::optional<std::uint8_t> lineState() const { return lineState_; }
    std::optional<std::uint8_t> modemState() const { return modemState_; }
    // Whether the server asked us to hold back data (FLOWCONTROL-SUSPEND).
    bool suspended() const { return suspended_; }

private:
    enum Setting { kBaud, kDataSize, kParity, kStopSize, kSettingCount };
    struct OptionState {
        bool asked = false;   // we sent WILL or DO and wait for the answer
        bool enabled = false; // agreed
        bool refused = false; // we refused the server once; not again
    };

    bool connectTo(const NetworkAddress& address, int* error);
    bool negotiate();
    bool sendAll(QByteArrayView bytes, int stallMs, std::int64_t* sent = nullptr);
    // Reads what the socket holds now, without waiting. False once the connection failed.
    bool receiveNow();
    // Receives until `done()` holds, the connection fails, or `timeoutMs` passes.
    template <typename Done> bool receiveUntil(int timeoutMs, Done done);
    void handle(const telnet::Event& event);
    void handleNegotiation(std::uint8_t verb, std::uint8_t option);
    void handleComPort(const QByteArray& payload);
    void fail(const QString& reason);

    NetworkAddress address_;
    int fd_ = -1;
    telnet::Decoder decoder_;
    QByteArray pending_;
    QString failure_;

    std::array<OptionState, 256> ours_{};   // options we perform (WILL/WONT)
    std::array<OptionState, 256> theirs_{}; // options the server performs (DO/DONT)

    std::array<bool, kSettingCount> answered_{};
    std::array<std::uint32_t, kSettingCount> confirmed_{};
    std::optional<LineSettings> rawSettings_;
    std::optional<std::uint8_t> lineState_;
    std::optional<std::uint8_t> modemState_;
    bool suspended_ = false;
};

} // namespace platform
