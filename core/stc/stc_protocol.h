#pragma once
// The STC89 boot loader's frames, the chip and crystal tables, and the reading of the
// chip's answers. No widgets: the STC89 engine, the window and the tests use these alike.

#include "stc_frame.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace stc {

// ---- Hex text ----
// Each byte as two upper-case hex digits, no blanks.
QString toHexText(const QByteArray& bytes);
// Pairs of characters from the first, as SendHexText sends them (an odd last character
// is left out).
QByteArray fromHexText(const QString& text);
// Checksum of a host frame written as hex text from its first byte: blanks removed,
// every byte added (0x46 and 0xB9 included), plus 1, low 8 bits, as two hex digits.
QString FrameChecksum(const QString& hexText);

// ---- Host frames as sent ----
inline const QString kControlFrame = QStringLiteral("46B96A000A80020036012D16");
inline const QString kOptionDoubleSpeedFrame = QStringLiteral("46B96A000A8DFCFFFAFFF516");
inline const QString kOptionSingleSpeedFrame = QStringLiteral("46B96A000A8DFDFFFDFFF916");
inline const QString kFinalFrame = QStringLiteral("46B96A000650C016");
inline const QString kEndFrame = QStringLiteral("FEFEFEFE46B96A000682F216");
inline const QString kSeekBytes = QStringLiteral("7F7F");
inline constexpr int kBlockSize = 128;
inline constexpr int kHandshakeBaud = 1200;

// The data-block frame for block `index` (address index x 128) carrying `blockHex`.
QString dataBlockFrame(int index, const QString& blockHex);

// ---- Tables ----
struct Crystal {
    int index;
    QStringList signatures;
    QString text; // appended to the chip name
    std::uint32_t transferBaud;
    QString baudFrame1; // 0x8F
    QString baudFrame2; // 0x8E
    double hertz;
};

struct Chip {
    int index;
    QString signature;
    QString name;
    QString eraseFrame;
    std::int32_t flashBytes; // program flash of the part
};

const std::vector<Crystal>& crystals();
const std::vector<Chip>& chips();

// Row index (1-based as in the tables) of the last row with a signature found in the
// answer text, or 0.
int identifyChip(const QString& response);
int identifyCrystal(const QString& response);
const Chip* chipByIndex(int index);
const Crystal* crystalByIndex(int index);

// ---- The chip's status frame ----
// These read the status frame counted from its 0x68 (ChipFrame::counted), so a frame
// start in front cannot shift them. Layout from the 0x68: length (1, 2), 00, eight
// big-endian clock counts (4 to 19), version digits (20), version letter (21), clock mode
// (22), model (23 to 25), zeros in the longer shapes, checksum, 0x16.

// The clock count the chip measured on the host's 0x7F bytes (bytes 4 and 5), or nothing
// when the frame is too short.
std::optional<std::uint32_t> statusClockCount(const QByteArray& counted);
// Whether the chip runs at double speed (6T): the clock-mode byte has bit 0 clear (FC),
// as in the option frames; FD is 12T. Frames too short to carry it count as 12T.
bool statusSixT(const QByteArray& counted);
// The crystal frequency a clock count tells: the chip counts the 7 bits of a 0x7F at
// `baud` in machine cycles of 12 clocks (6 in 6T): f = baud x count x 12 / 7.
double clockHertz(std::uint32_t count, std::uint32_t baud, bool sixT);
// The crystal row nearest to `hertz` when within 3 %; 0 otherwise.
int crystalNearest(double hertz);
// The crystal the status frame's clock count tells, measured at `baud`; 0 when none.
int crystalFromStatus(const QByteArray& counted, std::uint32_t baud);
// The crystal of a status frame: the last crystal row with a signature in the frame's hex
// text; when none has, the crystal its clock count tells at `baud`; 0 when neither.
int statusCrystal(const QByteArray& counted, std::uint32_t baud);

// ---- Answers ----
// Three characters from a complete answer counted from its 0x68: version digits as two
// hex digits and the version letter. Frames longer than 28 bytes carry them at bytes 20
// and 21; shorter ones at the eighth and seventh byte from the end (the 0x16 being the
// first), which is the same place in a 28-byte status frame.
QString firmwareVersion(const QByteArray& counted);
// "4.3A" from "43A".
QString versionText(const QString& version);

// Whether `received` holds a complete chip frame (see findChipFrame).
bool answerComplete(const QByteArray& received);
// The payload of the first complete chip frame in `received` (the bytes between the
// length field and the checksum); empty when there is none.
QByteArray answerPayload(const QByteArray& received);

// Positive answers: erase and data blocks are acknowledged with 0x80 (a block's also
// carrying the low 8 bits of the sum of its 128 data bytes); the option frame with 0x8D.
bool isPositiveEraseAnswer(const QByteArray& payload);
bool isPositiveOptionAnswer(const QByteArray& payload);
bool isPositiveBlockAnswer(const QByteArray& payload, const QString& blockHex);
std::uint8_t blockDataSum(const QByteArray& block);

// ---- Image ----
// The image cut into texts of 128 bytes (256 hex digits), the last padded with "00".
QStringList makeStcBlocks(const QByteArray& image);
// "2.5 KB" for 2596 bytes: whole kilobytes, ".", the first digit of the remainder in bytes.
QString imageSizeText(std::int64_t size);
// Transfer time of `bytes` bytes at `baud`, in ms, rounded up: 10 bits a byte (start,
// eight data bits, stop), 11 with a parity bit.
int wireTimeMs(int bytes, std::uint32_t baud, int bitsPerByte = 10);

} // namespace stc
