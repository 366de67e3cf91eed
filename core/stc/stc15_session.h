#pragma once
// The STC15/STC8 family's boot loader (STC15, STC8, STC8G/STC8H): the internal RC
// oscillator is trimmed to the frequency asked for, measured by the chip itself, before
// anything is erased; then the rate switch, a ping, erase, blocks and the option block that
// keeps the trim. The STC8 and STC8G/STC8H are trimmed with a divider, each by its profile
// (stc_trim.h).

#include "stc_model_session.h"
#include "stc_trim.h"

#include <QTimer>

namespace stc {

class Stc15Session final : public StcModelSession {
public:
    explicit Stc15Session(StcEngine& engine);
    Loader loader() const override { return Loader::Stc15; }
    void bytesArrived() override { pulseTimer_.stop(); }
    void stop() override { pulseTimer_.stop(); }

private:
    enum class Step { Identify, Trim, Rate, Ping };

    bool loaderAccepts() override;
    bool prepareClock() override;
    void startHandshake() override;
    QByteArray eraseFrame() const override;
    std::uint8_t eraseAnswer() const override;
    QByteArray blockFrame(const stc15::Block& block) const override;
    std::uint8_t blockAnswer() const override;
    bool blockAccepted(const QByteArray& answer, const stc15::Block& block) const override;
    bool finishesBlocks() const override;
    QByteArray finishFrame() const override;
    std::uint8_t finishAnswer() const override;
    QString clockName() const override;
    QByteArray optionFrame() const override;
    std::uint8_t optionAnswer() const override;

    void sendTrimRound(const QList<stc15::TrimPoint>& points,
                       std::function<void(const QList<trim::Measured>&)> then);
    void sendPulse();
    void stc15FirstRoundMeasured(const QList<trim::Measured>& measured);
    void stc15FineRound();
    void dividedFirstRoundMeasured(const QList<trim::Measured>& measured);
    void dividedFineRound();
    void trimmed();
    // The clock the chip programs at once trimmed.
    double programmingClock() const;
    bool chooseRate(double programmingHz);
    void sendRate();
    void sendPing();

    Step step_ = Step::Identify;
    QTimer pulseTimer_; // measuring pulses while a trim round waits for its answer
    double userHz_ = 0; // the frequency asked for
    QList<stc15::TrimPoint> roundPoints_;
    int rounds_ = 0;
    trim::Estimate userEstimate_;
    trim::Estimate programmingEstimate_;
    trim::Measured user_;                    // the user trim chosen, with its count
    trim::Measured programming_;             // STC15: the programming trim chosen
    int divider_ = 1;                        // STC8, STC8G/STC8H: the clock divider
    const trim::Profile* profile_ = nullptr; // STC8, STC8G/STC8H: how they are trimmed
    QByteArray rateFrame_;
};

} // namespace stc
