#pragma once
// Status frames real STC15, STC8 and STC12 chips sent, as recorded in stcgal: the payloads
// of the captures doc/reverse-engineering/stc15w4k56s4.txt, iap15f2k61s2.txt, stc15l104w.txt,
// stc12c5a60s2.txt and the traces tests/stc8a8k64s4a12.yml, tests/stc8f2k08s2-untrimmed.yml
// (never trimmed), each framed as the chip sends it: 46 B9 68, length, payload, two-byte
// sum, 16.

#include <QByteArray>
#include <cstdint>

namespace stc_recorded {

struct RecordedStatus {
    const char* part;
    const char* payloadHex;
};

inline constexpr RecordedStatus kStc15W4K56S4{
    "STC15W4K56S4",
    "508DFF7396F57B9FFFFFFFFFFF27ED0000735400F528040670960215191C1E2300ECE004D7F873BFFFFF15092560"};
inline constexpr RecordedStatus kIap15F2K61S2{
    "IAP15F2K61S2", "5087D3759CF53B17FFFFFFFFFF09810000715300F4490406589C020E1417191900F4F404D2"};
inline constexpr RecordedStatus kStc15L104W{
    "STC15L104W", "50663C93BAF7BB9F005B6800FD00000000715103F2D4040658BA022A3132383080141004D9"};
inline constexpr RecordedStatus kStc8A8K64S4A12{
    "STC8A8K64S4A12",
    "50016E0BD0780001FFFF8BBFFF2843F7FE735500F6280985E35F8007202020010000FE053A17052591FF"};
inline constexpr RecordedStatus kStc8F2K08S2Untrimmed{
    "STC8F2K08S2",
    "50FFFFFFFF8F0004FFFF8BFDFF2738F573735500F6410A88866F8F0820202001000020053C18052232FF"};
inline constexpr RecordedStatus kStc12C5A60S2{
    "STC12C5A60S2",
    "5004BD04BC04BC04BD04BC04BC04BC04BC624900D17E8CFF7FF7FFFFFF0000000300B0022E6B00CD800000"};

// The frame around a payload, as the chip sends it.
inline QByteArray chipFrame(const QByteArray& payload) {
    QByteArray counted;
    const int length = int(payload.size()) + 6;
    counted.append(char(0x68)).append(char(length >> 8)).append(char(length & 0xFF));
    counted.append(payload);
    unsigned sum = 0;
    for (char b : counted)
        sum += std::uint8_t(b);
    counted.append(char((sum >> 8) & 0xFF)).append(char(sum & 0xFF)).append(char(0x16));
    return QByteArray::fromHex("46B9") + counted;
}

inline QByteArray statusFrame(const RecordedStatus& recorded) {
    return chipFrame(QByteArray::fromHex(QByteArray(recorded.payloadHex)));
}

} // namespace stc_recorded
