/*
 * Builds and parses the telnet byte stream. The encoders return fresh byte arrays: escaped doubles
 * 0xFF, negotiation and comPortCommand frame commands, and the baud helpers convert a rate to and
 * from four big-endian bytes. Decoder::feed is a byte-at-a-time state machine whose state, pending
 * verb and partial sub-negotiation persist between calls. It appends data bytes to the caller's
 * buffer and completed commands to the caller's event list.
 */
#include "telnet_codec.h"

namespace platform::telnet {

QByteArray escaped(QByteArrayView data) {
    QByteArray out;
    // Room for the data plus a margin for doubled bytes; heavier doubling just grows the array.
    out.reserve(data.size() + data.size() / 64 + 8);
    for (const char byte : data) {
        out.append(byte);
        if (std::uint8_t(byte) == kIac) out.append(byte);
    }
    return out;
}

QByteArray negotiation(std::uint8_t verb, std::uint8_t option) {
    QByteArray out(3, '\0');
    out[0] = char(kIac);
    out[1] = char(verb);
    out[2] = char(option);
    return out;
}

QByteArray comPortCommand(std::uint8_t command, QByteArrayView value) {
    QByteArray out;
    out.append(char(kIac)).append(char(kSb)).append(char(kOptionComPort)).append(char(command));
    // Only the value is escaped; the framing IAC bytes must stay single to be read as commands.
    out.append(escaped(value));
    out.append(char(kIac)).append(char(kSe));
    return out;
}

QByteArray baudRateValue(std::uint32_t baud) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((baud >> (8 * (3 - i))) & 0xFF);
    return out;
}

std::uint32_t baudRateFrom(QByteArrayView value) {
    std::uint32_t baud = 0;
    // Reads at most four bytes and fewer give a smaller number: the two bytes 01 C2 give 450, and
    // an empty value gives 0.
    for (qsizetype i = 0; i < value.size() && i < 4; ++i)
        baud = (baud << 8) | std::uint8_t(value[i]);
    return baud;
}

void Decoder::feed(QByteArrayView raw, QByteArray& data, std::vector<Event>& events) {
    for (const char c : raw) {
        const auto byte = std::uint8_t(c);
        switch (state_) {
        case State::Data:
            if (byte == kIac)
                state_ = State::Command;
            else
                data.append(c);
            break;
        case State::Command:
            // IAC IAC stands for one literal 0xFF data byte.
            if (byte == kIac) {
                data.append(c);
                state_ = State::Data;
            } else if (byte >= kWill && byte <= kDont) {
                verb_ = byte;
                state_ = State::Option;
            } else if (byte == kSb) {
                state_ = State::SubOption;
            } else {
                // NOP, GA, AYT and the rest carry nothing the line needs.
                state_ = State::Data;
            }
            break;
        case State::Option:
            events.push_back({Event::Negotiation, verb_, byte, {}});
            state_ = State::Data;
            break;
        case State::SubOption:
            // The byte after IAC SB is the option, and the payload starts empty.
            sub_ = {Event::SubNegotiation, kSb, byte, {}};
            state_ = State::SubData;
            break;
        case State::SubData:
            if (byte == kIac)
                state_ = State::SubCommand;
            else if (sub_.payload.size() < kMaxPayload)
                sub_.payload.append(c);
            break;
        case State::SubCommand:
            if (byte == kSe) {
                // Only IAC SE completes a sub-negotiation, so one split across feed calls is
                // emitted by the call that sees the SE.
                events.push_back(std::move(sub_));
                sub_ = {};
                state_ = State::Data;
            } else {
                // IAC IAC is a 0xFF of the payload; anything else after IAC is a broken
                // sub-negotiation, kept as far as it got.
                if (byte == kIac && sub_.payload.size() < kMaxPayload) sub_.payload.append(c);
                state_ = State::SubData;
            }
            break;
        }
    }
}

} // namespace platform::telnet
