#include "stc12_protocol.h"

#include "stc89_v7_protocol.h"

#include <algorithm>
#include <cmath>

namespace stc::stc12 {

namespace {

std::uint8_t u8(char c) {
    return static_cast<std::uint8_t>(c);
}

QByteArray withMagic(std::uint8_t command, std::uint16_t magic) {
    // The handshake and finish frames (stcgal's doc/reverse-engineering/stc12c5a60s2.txt).
    QByteArray payload = QByteArray::fromHex("0000 3601");
    payload.prepend(char(command));
    payload.append(char(magic >> 8)).append(char(magic & 0xFF));
    return v7::hostFrame(payload);
}

// The rate frames' fields after the command byte: C0 BRT 3F X DELAY (stcgal's
// doc/reverse-engineering/stc12c5a60s2.txt). X is the reload's check, 2 x n in eight bits
// (stcgal's doc/reverse-engineering/stc12-protocol.txt); the host in stc12c5a60s2.txt sent
// FE and the chip took it, so it does not seem to be read. DELAY is the pause the chip makes
// after the change of rate: stc12-protocol.txt names 0x40 as enough and 0xA0 as what the
// vendor's program sends; the longer one is taken.
constexpr std::uint8_t kRateDelay = 0xA0;

QByteArray rateFields(const Divisor& divisor) {
    const std::uint8_t brt = std::uint8_t(256 - divisor.n);
    QByteArray fields;
    fields.append(char(0xC0)).append(char(brt)).append(char(0x3F));
    fields.append(char((2 * divisor.n) & 0xFF)).append(char(kRateDelay));
    return fields;
}

// Status payload bytes that hold the option bytes kept (stcgal/protocols.py, Stc12Protocol).
constexpr int kStatusOptionsAt[] = {23, 24, 25, 27};
// Where MS3 goes a second time, as stcgal's Stc12Protocol writes it: not every part reads it
// at the same index.
constexpr int kSecondMs3At = 9;
constexpr int kOptionBytes = 16;

} // namespace

Divisor divisorFor(double clockHz, std::uint32_t baud) {
    // 8-bit BRT = 256 - clock / (16 x rate) (stcgal/protocols.py; 7E at 20 MHz = 9615 in
    // stcgal's doc/reverse-engineering/stc12c5a60s2.txt).
    return stc::divisorFor(clockHz, baud, 16, 255);
}

QByteArray handshakeFrame(std::uint16_t magic) {
    return withMagic(kHandshakeCommand, magic);
}

QByteArray rateTestFrame(const Divisor& divisor, std::uint8_t wait) {
    QByteArray payload(1, char(kRateTestCommand));
    payload.append(rateFields(divisor)).append(char(wait));
    return v7::hostFrame(payload);
}

QByteArray rateSwitchFrame(const Divisor& divisor) {
    // The IAP wait is left out here, as the host in stcgal's stc12c5a60s2.txt capture did.
    QByteArray payload(1, char(kRateSwitchCommand));
    payload.append(rateFields(divisor));
    return v7::hostFrame(payload);
}

bool echoesRate(const QByteArray& answerPayload, const QByteArray& sentFrame) {
    const QByteArray sent = v7::payloadOf(sentFrame.mid(2));
    return answerPayload.size() == sent.size() + 1 &&
           answerPayload.mid(1, sent.size() - 1) == sent.mid(1);
}

QByteArray eraseFrame(std::uint32_t codeBytes, std::uint32_t eraseBytes) {
    // The loader erases whole 512-byte pages and takes the count in 256-byte units (stcgal's
    // doc/reverse-engineering/stc12-protocol.txt).
    const std::uint32_t pages = (eraseBytes + 511) / 512;
    QByteArray payload;
    payload.append(char(0x84)).append(char(0x00)).append(char(0x00));
    payload.append(char(std::min<std::uint32_t>(pages * 2, 0xFF)));
    payload.append(char(0x00)).append(char(0x00)).append(char((codeBytes / 256) & 0xFF));
    payload.append(QByteArray(12, char(0x00)));
    // The countdown that guards against an erase by accident (stcgal's
    // doc/reverse-engineering/stc12c5a60s2.txt and stc12-protocol.txt).
    for (int b = 0x80; b >= 0x0E; --b)
        payload.append(char(b));
    return v7::hostFrame(payload);
}

QByteArray blockFrame(int address, const QByteArray& data) {
    QByteArray payload = QByteArray::fromHex("000000");
    payload.append(char((address >> 8) & 0xFF)).append(char(address & 0xFF));
    payload.append(char((data.size() >> 8) & 0xFF)).append(char(data.size() & 0xFF));
    return v7::hostFrame(payload + data);
}

bool blockAccepted(const QByteArray& answerPayload, const QByteArray& data) {
    unsigned sum = 0;
    for (char b : data)
        sum += u8(b);
    return answerPayload.size() >= 2 && u8(answerPayload[0]) == kBlockAnswer &&
           u8(answerPayload[1]) == (sum & 0xFF);
}

QByteArray finishFrame(std::uint16_t magic) {
    return withMagic(0x69, magic);
}

QByteArray optionFrame(const stc::stc15::Status& status, double clockHz) {
    QByteArray options(kOptionBytes, char(0xFF));
    const QByteArray& p = status.payload;
    for (int i = 0; i < 4; ++i) {
        const int at = kStatusOptionsAt[i];
        if (at < p.size()) options[i] = p[at];
    }
    // Payload byte 9 is MS8 (the command byte is byte 0).
    options[kSecondMs3At - 1] = options[3];
    const auto hz = std::uint32_t(std::lround(clockHz));
    QByteArray payload(1, char(0x8D));
    payload.append(options);
    for (int shift = 24; shift >= 0; shift -= 8)
        payload.append(char((hz >> shift) & 0xFF));
    return v7::hostFrame(payload);
}

} // namespace stc::stc12
