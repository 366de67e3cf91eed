#pragma once
// The boot loaders of the STC12, STC15 and STC8: their status frame, the host frames of a
// session, the option block and the trimming counts. No widgets: the STC download, the
// simulator's tests and the protocol tests use these alike.
//
// The frames are the STC89 7.x loader's (46 B9, direction, length counted from the
// direction byte, payload, two-byte checksum, 16; stc89_v7_protocol.h), sent with even
// parity after the status frame. Payload bytes are counted from the command byte as 0.

#include "stc_models.h"
#include "stc_rates.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace stc::stc15 {

inline constexpr std::uint8_t kStatusCommand = 0x50;
inline constexpr std::uint8_t kTrimCommand = 0x00;
inline constexpr std::uint8_t kRateCommand = 0x01;
inline constexpr std::uint8_t kPingCommand = 0x05;
inline constexpr std::uint8_t kLockedAnswer = 0x0F;
inline constexpr std::uint8_t kEraseCommand = 0x03;
inline constexpr std::uint8_t kFirstBlockCommand = 0x22;
inline constexpr std::uint8_t kBlockCommand = 0x02;
inline constexpr std::uint8_t kFinishCommand = 0x07;
inline constexpr std::uint8_t kOptionCommand = 0x04;
// The second byte of the block, finish and option answers.
inline constexpr std::uint8_t kAcceptedByte = 0x54;

// The clock the STC15 programs at, and the one the STC8's factory trim gives.
inline constexpr double kStc15ProgrammingHz = 22118400.0;
inline constexpr double kStc8ProgrammingHz = 24000000.0;
// The chip's rate may differ from the host's by this much at most: stricter than the
// STC89's 5 %, since the trimmed RC clock adds its own error.
inline constexpr double kMostRateError = 0.03;

// ---- The status frame ----
// Whether a frame counted from its 0x68 has the shape of these loaders' status frame:
// command 0x50, long enough to carry the magic (bytes 20..21) and the version's minor
// digit (byte 22). The checksum is judged apart (stc::v7::checksumOk).
bool isStatusFrame(const QByteArray& counted);

struct Status {
    QByteArray payload;
    std::uint16_t magic = 0;
    std::uint8_t version = 0; // 0x73: 7.3
    char stepping = 0;        // the letter after the version
    int minor = 0;            // 7.3.<minor> on 7.x loaders
    // "7.3.4T" (7.x), "6.2I" (6.x).
    QString versionText() const;
    // Whether the frames carry 5A A5 (7.2 and later).
    bool marked() const { return version >= 0x72; }
};
std::optional<Status> readStatus(const QByteArray& counted);

// The frequency the last trim stored (where the series' row says: STC15 bytes 8..11, STC8
// 1..4; Hz, big endian);
// nothing for a chip never trimmed (FFFFFFFF) or a frame too short.
std::optional<double> storedClockHz(const Status& status, devices::StcSeries series);
// STC15: whether the chip runs on its internal RC oscillator (byte 7, bit 0).
bool stc15InternalRc(const Status& status);
// Parts without a hardware UART (the series' row names their magic, STC15 F2xx): the
// loader's serial port is timed by software, and its divisors differ.
bool stc15SoftUart(const Status& status);
// STC12: the crystal from the eight counts of the 0x7F bytes (bytes 1..16):
// rate x mean count x 12 / 7.
double stc12ClockHz(const Status& status, std::uint32_t handshakeBaud);

// ---- Trimming ----
// One setting of the RC oscillator the chip is asked to measure.
struct TrimPoint {
    std::uint8_t trim = 0;
    std::uint8_t range = 0;
    bool operator==(const TrimPoint&) const = default;
};
// The challenge: 00, the number of points, each point as (trim, range).
QByteArray trimFrame(const QList<TrimPoint>& points);
// The counts of a trim answer's payload (00, N, N big-endian counts); empty when it is
// not one or is short.
QList<std::uint16_t> trimCounts(const QByteArray& payload, int expected);
// What the chip counts for `hertz` during the handshake at `baud` over `bitTimes` bit times
// of the host's pulse (count = f x bitTimes / rate), and back. The STC15 and STC8 count two
// bit times (f / (rate / 2)), the STC8G/STC8H one.
double countFor(double hertz, std::uint32_t baud, int bitTimes = 2);
double hertzFor(double count, std::uint32_t baud, int bitTimes = 2);

// ---- Rates ----
// The chip's UART runs at clock / (4 x n) (stc::divisorFor with 4 clocks per step); the
// STC15's software UART at clock / n.
// The wait byte the flash programming needs at `clockHz`.
std::uint8_t iapWait(double clockHz);

// ---- Host frames of a session ----
// STC15: 01, the programming trim (trim, range), the divisor, the user trim as (range,
// trim), the IAP wait.
QByteArray stc15RateFrame(TrimPoint programming, const Divisor& divisor, TrimPoint user,
                          std::uint8_t wait);
// STC15 without a hardware UART: the second divisor (1.5 bit times, in whole clocks cut
// short, as recorded: F27C beside F6FD) takes the user trim's place.
QByteArray stc15SoftRateFrame(TrimPoint programming, const Divisor& divisor,
                              std::uint16_t halfBitDivisor, std::uint8_t wait);
// STC8 and STC8G/STC8H: 01 00 00, the divisor at the factory-trimmed 24 MHz, the user trim
// as (range, trim), the IAP wait.
QByteArray stc8RateFrame(const Divisor& divisor, TrimPoint user, std::uint8_t wait);
QByteArray pingFrame(bool marked);
QByteArray eraseFrame(bool withEeprom, bool marked);
QByteArray blockFrame(int address, const QByteArray& data, bool marked);
QByteArray finishFrame();
QByteArray optionFrame(const QByteArray& block, bool marked);
// The series' leave command (82 on the STC12 and STC15, FF on the STC8).
QByteArray leaveFrame(devices::StcSeries series);

// ---- Options ----
// The STC15's 64-byte option block: the status frame's option bytes (5..7, 12 and, on
// loaders that send it, 37) in their places, the trimmed frequency and the user trim.
QByteArray stc15OptionBlock(const Status& status, double trimmedHz, TrimPoint user);
// The STC8's 40-byte option block: the status frame's option bytes (9..11, 15..16), the
// trimmed frequency, the user trim and the clock divider.
QByteArray stc8OptionBlock(const Status& status, double trimmedHz, TrimPoint user, int divider);

// ---- Image ----
// The addresses and bytes to write: the code image padded with FF to a whole number of
// 512-byte units (never past the code flash); with an EEPROM image, the code area filled
// up to its end and the EEPROM behind it. Cut into `blockSize` blocks.
struct Block {
    int address;
    QByteArray data;
};
QList<Block> makeBlocks(const QByteArray& code, const QByteArray& eeprom,
                        const devices::StcModel& model, int blockSize);

} // namespace stc::stc15
