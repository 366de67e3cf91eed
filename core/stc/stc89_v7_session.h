#pragma once
// The STC89 7.x boot loader (command 0x50, two-byte checksum): even parity after the status
// frame, its rate frame answered at the handshake rate, a ping at the transfer rate, erase,
// 128-byte blocks, the option byte and the leaving frame.

#include "stc_session.h"

#include <QList>

namespace stc {

class Stc89V7Session final : public LoaderSession {
public:
    using LoaderSession::LoaderSession;
    Loader loader() const override { return Loader::Stc89V7; }
    void begin(const QByteArray& statusFrame) override;
    QByteArray payloadOf(const QByteArray& answer) const override;
    bool acceptable(const QByteArray& answer) const override;

private:
    enum class Step { Identify, Rate, Ping, Erase, Upload, Option, Leaving };

    bool chooseTransferRate(double clockHertz);
    void sendRateFrame();
    void sendPing();
    void sendErase();
    void sendBlock();
    void sendOption();
    void sendLeaveFrame();

    Step step_ = Step::Identify;
    std::uint32_t transferBaud_ = 0;
    QList<QByteArray> blocks_;
    int block_ = 0;
    QByteArray rateFrame_;
    std::uint8_t option_ = 0;
};

} // namespace stc
