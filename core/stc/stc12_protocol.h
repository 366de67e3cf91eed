#pragma once
// The STC10/11/12 boot loader's host frames and rate arithmetic. These chips run on a
// crystal: nothing is trimmed, the clock comes from the counts in the status frame, and the
// rate is set by an 8-bit timer reload (256 - BRT) in two steps, a test and a switch, each
// answered at the new rate. No widgets.

#include "stc15_protocol.h"

#include <QByteArray>
#include <cstdint>

namespace stc::stc12 {

inline constexpr std::uint8_t kHandshakeCommand = 0x50;
inline constexpr std::uint8_t kHandshakeAnswer = 0x8F;
inline constexpr std::uint8_t kRateTestCommand = 0x8F;
inline constexpr std::uint8_t kRateSwitchCommand = 0x8E;
inline constexpr std::uint8_t kRateSwitchAnswer = 0x84;
inline constexpr std::uint8_t kEraseAnswer = 0x00;
inline constexpr std::uint8_t kBlockAnswer = 0x00;
inline constexpr std::uint8_t kFinishAnswer = 0x8D;
inline constexpr std::uint8_t kOptionAnswer = 0x50;
inline constexpr int kBlockBytes = 128;

// The timer reload for `baud` at `clockHz`: the chip's UART runs at clock / (16 x n),
// n = 256 - BRT in 1..255; n 0: the rate is beyond the chip.
Divisor divisorFor(double clockHz, std::uint32_t baud);

// 50 00 00 36 01 and the magic: the start of the rate handshake.
QByteArray handshakeFrame(std::uint16_t magic);
// 8F C0 BRT 3F X DELAY IW: the rate to test; the chip answers it at that rate and stays
// at the old one.
QByteArray rateTestFrame(const Divisor& divisor, std::uint8_t wait);
// 8E C0 BRT 3F X DELAY: the switch; the chip answers 84 … at the new rate and keeps it.
QByteArray rateSwitchFrame(const Divisor& divisor);
// Whether the chip's answer to the test or the switch echoes the frame sent: the same
// bytes after the command byte, then a pad byte.
bool echoesRate(const QByteArray& answerPayload, const QByteArray& sentFrame);
// 84 00 00 BLKS 00 00 SIZE, twelve 00 and the countdown 80 … 0E: erase `eraseBytes` from
// address 0 in 256-byte units rounded up to whole 512-byte pages; SIZE is the code flash
// in those units, so that more reaches into the EEPROM.
QByteArray eraseFrame(std::uint32_t codeBytes, std::uint32_t eraseBytes);
// 00 00 00 AH AL 00 80 and 128 data bytes.
QByteArray blockFrame(int address, const QByteArray& data);
// The block answer: 00 and the 8-bit sum of the block's data.
bool blockAccepted(const QByteArray& answerPayload, const QByteArray& data);
// 69 00 00 36 01 and the magic: the writing of blocks is over.
QByteArray finishFrame(std::uint16_t magic);
// 8D, MS0..MS15 and the clock in Hz, big endian. MS0..MS2 are the status frame's bytes
// 23..25 and MS3 its byte 27, kept as the chip reported them; MS3 goes at payload byte 9
// too; FF elsewhere.
QByteArray optionFrame(const stc::stc15::Status& status, double clockHz);

} // namespace stc::stc12
