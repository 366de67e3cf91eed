#pragma once
// The STC89 7.x boot loader (found on STC89C52 chips of recent years): its
// frames, its status frame, its models, and the clock and divisor arithmetic. No widgets:
// the STC download, the simulator's tests and the protocol tests use these alike.
//
// Its frames look like the first generation's (46 B9, direction, length, payload, checksum,
// 16) with two differences: the checksum is two bytes, big-endian, the sum of every byte
// from the direction byte through the last payload byte; and so the length, which counts
// from the direction byte through the 16, is the payload's plus 6. After the status frame
// both sides speak 8 data bits with even parity.

#include "stc_rates.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace stc::v7 {

// Commands, the first payload byte of a host frame and of the chip's answer to it.
inline constexpr std::uint8_t kStatusCommand = 0x50;
inline constexpr std::uint8_t kRateCommand = 0x01;
inline constexpr std::uint8_t kPingCommand = 0x05;
inline constexpr std::uint8_t kEraseCommand = 0x03;
inline constexpr std::uint8_t kBlockCommand = 0x02;
inline constexpr std::uint8_t kFirstBlockCommand = 0x22;
inline constexpr std::uint8_t kOptionCommand = 0x04;
inline constexpr std::uint8_t kLeaveCommand = 0xFF;
inline constexpr int kBlockSize = 128;

// ---- Frames ----
// A host frame around `payload`: 46 B9 6A, length, payload, two-byte checksum, 16.
QByteArray hostFrame(const QByteArray& payload);
// The two-byte checksum of a frame counted from its direction byte (ChipFrame::counted)
// is right. Frames too short to carry one are not.
bool checksumOk(const QByteArray& counted);
// The payload of a frame counted from its direction byte: between the length field and
// the two-byte checksum; empty when the frame is too short.
QByteArray payloadOf(const QByteArray& counted);

// ---- The status frame ----
// Whether a status frame (counted from its 0x68) comes from this loader: command 0x50
// and a version 7.x. Its checksum is judged apart (checksumOk).
bool isStatusFrame(const QByteArray& counted);

struct Status {
    std::uint8_t option = 0;      // the chip's option byte (FD: 12T)
    std::uint16_t clockCount = 0; // what the chip counted on the host's 0x7F bytes
    QString version;              // "7.2.5C"
    QByteArray magic;             // the model, two bytes
};
// What a status frame of this loader tells; nothing when it is too short.
std::optional<Status> readStatus(const QByteArray& counted);

// ---- Models ----
struct Model {
    QByteArray magic;
    QString name;
    std::int32_t flashBytes;
};
const std::vector<Model>& models();
const Model* modelByMagic(const QByteArray& magic);

// ---- Clock and rates ----
// The crystal a clock count tells at the handshake rate: f = 12 x count x rate.
double clockHertz(std::uint16_t count, std::uint32_t handshakeBaud);
// Crystals this download serves.
inline constexpr double kLowestCrystalHz = 5e6;
inline constexpr double kHighestCrystalHz = 40e6;
bool crystalServed(double hertz);
// "/时钟频率: 11.059M", as the chip line shows it.
QString crystalText(double hertz);

// The chip's serial divisor for a rate: N = round(f / (32 x rate)); the chip then runs at
// f / (32 x N).
Divisor divisorFor(double hertz, std::uint32_t baud);
// The chip's rate may differ from the host's by this much at most.
inline constexpr double kMostRateError = 0.05;
// The wait byte the chip's flash programming needs at the crystal.
std::uint8_t iapWait(double hertz);

// ---- Host frames of a session ----
QByteArray rateFrame(const Divisor& divisor, std::uint8_t iapWait);
QByteArray pingFrame();
QByteArray eraseFrame();
// The block at `index` (address index x 128), 128 data bytes.
QByteArray blockFrame(int index, const QByteArray& data);
QByteArray optionFrame(std::uint8_t option);
QByteArray leaveFrame();
// The option byte to write: the chip's own, with its clock-mode bit for 6T (clear) or
// 12T (set).
std::uint8_t optionByte(std::uint8_t fromStatus, bool sixT);
// The image cut into 128-byte blocks, the last padded with FF (erased flash).
QList<QByteArray> makeBlocks(const QByteArray& image);

} // namespace stc::v7
