#pragma once
// Finding the chip's frames in the bytes received from an STC89 boot loader. No widgets:
// the STC89 engine judges its answers with this, and tests feed it bytes directly.
//
// A chip frame is 0x68, a two-byte length, the body, a checksum and 0x16. The length
// counts from the 0x68 through the 0x16. Some boot loaders put the frame start 46 B9 in
// front (always for answers after the status frame, sometimes for the status frame
// itself); the length leaves those two bytes out.

#include <QByteArray>
#include <optional>

namespace stc {

// Where a complete chip frame lies in a run of received bytes (indexes into it).
struct ChipFrame {
    qsizetype begin;     // the 0x46 of a frame start, or the 0x68 when there is none
    qsizetype direction; // the 0x68
    qsizetype end;       // one past the 0x16

    bool hasFrameStart() const { return direction != begin; }
    // The bytes the length field counts: from the 0x68 through the 0x16.
    QByteArray counted(const QByteArray& received) const {
        return received.mid(direction, end - direction);
    }
};

// The first complete chip frame in `received`, or nothing while none has fully arrived.
// A frame begins at 46 B9 68 or at a 0x68 not preceded by 46 B9, and is complete once the
// byte its length field points at has arrived and is 0x16. Bytes before it (what the line
// carried before the chip answered, a stray 0x16) are skipped, and so is a 0x68 whose
// length field points at anything but 0x16.
std::optional<ChipFrame> findChipFrame(const QByteArray& received);

// Where a chip frame that has begun to arrive starts in `received` (its 46 B9 when present,
// else its 0x68), or nothing when no frame has begun. A 0x68 whose length field has arrived
// and is shorter than a frame or longer than any the chip sends is no beginning; a 46, or
// 46 B9, as the last bytes received may be one. At 1200
// baud a status frame takes half a second, so whoever waits for one must keep it until
// it is whole.
std::optional<qsizetype> beginningOfChipFrame(const QByteArray& received);

} // namespace stc
