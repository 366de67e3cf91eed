#pragma once
// What the sessions of the chips known by their magic (STC12, STC15, STC8, STC8G/STC8H)
// share: the status frame read and the model looked up, the refusals before anything is
// erased, and the writing (erase, blocks, the finish frame, the options, the leaving frame)
// with the frames of the loader's own protocol. The handshake between the two (the STC12's
// rate test, the STC15's trimming) is each session's own.

#include "stc15_protocol.h"
#include "stc_rates.h"
#include "stc_session.h"

#include <QList>
#include <functional>

namespace stc {

class StcModelSession : public LoaderSession {
public:
    using LoaderSession::LoaderSession;
    void begin(const QByteArray& statusFrame) override;
    QByteArray payloadOf(const QByteArray& answer) const override;
    bool acceptable(const QByteArray& answer) const override;

protected:
    // ---- What each loader brings ----
    // Refusals that come before the image is measured; false when the run has failed.
    virtual bool loaderAccepts() { return true; }
    // The clock and the rate; false when the run has failed.
    virtual bool prepareClock() = 0;
    // From the parity switch to the erase.
    virtual void startHandshake() = 0;
    virtual QByteArray eraseFrame() const = 0;
    virtual std::uint8_t eraseAnswer() const = 0;
    virtual QByteArray blockFrame(const stc15::Block& block) const = 0;
    virtual std::uint8_t blockAnswer() const = 0;
    virtual bool blockAccepted(const QByteArray& answer, const stc15::Block& block) const = 0;
    virtual bool finishesBlocks() const = 0;
    virtual QByteArray finishFrame() const = 0;
    virtual std::uint8_t finishAnswer() const = 0;
    // How the option step names the clock ("IRC 频率").
    virtual QString clockName() const = 0;
    virtual QByteArray optionFrame() const = 0;
    virtual std::uint8_t optionAnswer() const = 0;

    // ---- Shared steps ----
    // The chip identified again, now with the clock it will run at (reachedHz_) and the one
    // asked for, if any.
    void reportClock(std::optional<double> requestedHz);
    // The transfer rate (transferBaud_) and its divisor; nothing when it is refused, and the
    // run has failed.
    std::optional<Divisor>
    chooseTransferRate(const std::function<Divisor(std::uint32_t)>& divisorAt);
    void sendErase();

    // Whether the answering part's loader times its serial port by software.
    bool softUart() const;
    // Lays the request's patch into the image; false: the run has failed.
    bool layPatch();

    stc15::Status status_;
    const devices::StcModel* model_ = nullptr;
    const devices::StcSeriesProfile* series_ = nullptr; // the model's series
    QList<stc15::Block> blocks_;
    QByteArray patched_; // the image with the request's patch (a serial number) laid in
    std::uint32_t transferBaud_ = 0;
    double reachedHz_ = 0; // the trimmed frequency; STC12: the crystal's

private:
    enum class Step { Identify, Erase, Upload, Finish, Option, Leaving };

    void sendBlock();
    void sendFinish();
    void sendOption();
    void sendLeave();

    Step step_ = Step::Identify;
    int block_ = 0;
};

// A status frame of these loaders whose magic names no model known: said, and nothing done.
class UnknownModelSession final : public LoaderSession {
public:
    using LoaderSession::LoaderSession;
    Loader loader() const override { return Loader::UnknownModel; }
    void begin(const QByteArray& statusFrame) override;
    QByteArray payloadOf(const QByteArray& answer) const override;
    bool acceptable(const QByteArray& answer) const override;
};

} // namespace stc
