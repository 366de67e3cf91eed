#pragma once
// The byte level of a telnet connection carrying a serial port (RFC 854, RFC 2217): data
// bytes with 0xFF doubled, option negotiation, and the serial-port option's sub-negotiations.
// No sockets here: the network line feeds received bytes in and sends what these build.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <vector>

namespace platform::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44;

// The serial-port option's commands as the client sends them; the server answers and
// notifies with the same code plus kServerCode.
enum ComPortCommand : std::uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
inline constexpr std::uint8_t kServerCode = 100;

// Values of SET-CONTROL.
inline constexpr std::uint8_t kControlNoFlow = 1;
inline constexpr std::uint8_t kControlXonXoff = 2;
inline constexpr std::uint8_t kControlHardware = 3;
inline constexpr std::uint8_t kControlDtrOn = 8;
inline constexpr std::uint8_t kControlDtrOff = 9;
inline constexpr std::uint8_t kControlRtsOn = 11;
inline constexpr std::uint8_t kControlRtsOff = 12;

// Values of PURGE-DATA: the server's buffer of bytes from the device, of bytes to it, both.
inline constexpr std::uint8_t kPurgeFromDevice = 1;
inline constexpr std::uint8_t kPurgeToDevice = 2;
inline constexpr std::uint8_t kPurgeBoth = 3;

// Data for the wire: every 0xFF doubled.
QByteArray escaped(QByteArrayView data);
// IAC verb option.
QByteArray negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION command value IAC SE, with 0xFF in the value doubled.
QByteArray comPortCommand(std::uint8_t command, QByteArrayView value);
// A rate as SET-BAUDRATE carries it: four bytes, most significant first.
QByteArray baudRateValue(std::uint32_t baud);
std::uint32_t baudRateFrom(QByteArrayView value);

// Something other than data that came from the server.
struct Event {
    enum Kind { Negotiation, SubNegotiation };
    Kind kind = Negotiation;
    std::uint8_t verb = 0; // kWill, kWont, kDo, kDont; kSb for a sub-negotiation
    std::uint8_t option = 0;
    QByteArray payload; // sub-negotiation bytes after the option, unescaped
};

// Splits what the server sends into data and events. Keeps its place across calls, so a
// command cut in two by the network is still read whole.
class Decoder {
public:
    // A sub-negotiation longer than this is cut: the serial-port option's are a few bytes,
    // and a server must not make the client hold unbounded memory.
    static constexpr qsizetype kMaxPayload = 256;

    void feed(QByteArrayView raw, QByteArray& data, std::vector<Event>& events);
    void reset() { *this = Decoder(); }

private:
    enum class State { Data, Command, Option, SubOption, SubData, SubCommand };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    Event sub_;
};

} // namespace platform::telnet
