#pragma once
// The STC10/11/12 boot loader: these chips run on a crystal, so the host reads the clock
// from the counts of the status frame, tests a transfer rate (the chip answers it at that
// rate and stays at the old one), then switches to it; erase, blocks, the finish frame and
// the options follow in the STC12's own frames.

#include "stc_model_session.h"

namespace stc {

class Stc12Session final : public StcModelSession {
public:
    using StcModelSession::StcModelSession;
    Loader loader() const override { return Loader::Stc12; }

private:
    enum class Step { Identify, Handshake, RateTest, RateSwitch };

    bool prepareClock() override;
    void startHandshake() override;
    QByteArray eraseFrame() const override;
    std::uint8_t eraseAnswer() const override;
    QByteArray blockFrame(const stc15::Block& block) const override;
    std::uint8_t blockAnswer() const override;
    bool blockAccepted(const QByteArray& answer, const stc15::Block& block) const override;
    bool finishesBlocks() const override { return true; }
    QByteArray finishFrame() const override;
    std::uint8_t finishAnswer() const override;
    QString clockName() const override;
    QByteArray optionFrame() const override;
    std::uint8_t optionAnswer() const override;

    void sendRateTest();
    void sendRateSwitch();

    Step step_ = Step::Identify;
    QByteArray rateTestFrame_;
    QByteArray rateSwitchFrame_;
};

} // namespace stc
