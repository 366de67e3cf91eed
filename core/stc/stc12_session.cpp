/*
 * Drives the STC12 loader after the status frame: it derives the crystal clock from the status
 * counts, builds the rate-test and rate-switch frames from a chosen divisor, then runs handshake,
 * rate test and rate switch before handing over to the shared erase, block, finish and option
 * steps. The remaining overrides supply those steps' frames and answer commands. Each step sets
 * step_ and arms await with a tick budget, a timeout message, a continuation and the expected
 * answer command before its frame goes out. The two rate frames are built once in prepareClock and
 * kept, because the chip's answers are compared against them.
 */
#include "stc12_session.h"

#include "stc12_protocol.h"
#include "stc_engine.h"
#include "stc_refusals.h"
#include "transport.h"

namespace stc {

namespace {

constexpr int kHandshakeAnswerTicks = 4;
constexpr int kRateAnswerTicks = 6;
// A crystal the counts cannot come from: the frame was not what it seemed.
constexpr double kLowestCrystalHz = 1e6;
// Clocks outside 1 to 50 MHz make prepareClock refuse the chip instead of deriving divisors from
// them.
constexpr double kHighestCrystalHz = 50e6;

} // namespace

bool Stc12Session::prepareClock() {
    // Example: eight counts averaging 1000 at a 9600 baud handshake give 9600 x 1000 x 12 / 7 ≈
    // 16.46 MHz. A payload too short for the counts yields 0, which the range check rejects.
    const double clock = stc15::stc12ClockHz(status_, handshakeBaud());
    if (clock < kLowestCrystalHz || clock > kHighestCrystalHz) {
        fail(QStringLiteral("无法从芯片的状态帧得出时钟频率（%1）！").arg(megahertzText(clock)),
             core::DownloadResult::ChipFailed);
        return false;
    }
    reachedHz_ = clock;
    reporter().logLine(QStringLiteral("时钟频率：%1").arg(megahertzText(clock)));
    // The crystal fixes the frequency, so a requested IRC clock is only logged, and reportClock
    // gets no target.
    if (request().clockHz)
        reporter().logLine(
            QStringLiteral("%1 由外部晶振定时，不调整频率：给出的 IRC 频率 %2 不起作用")
                .arg(QString::fromLatin1(model_->name), megahertzText(*request().clockHz)));
    reportClock(std::nullopt);

    // Each candidate rate's divisor is computed from the derived crystal clock. When
    // chooseTransferRate finds none, prepareClock returns false.
    const auto divisor =
        chooseTransferRate([clock](std::uint32_t rate) { return stc12::divisorFor(clock, rate); });
    if (!divisor) return false;
    // The test frame carries the flash wait chosen for this clock, so it can only be built once
    // the clock is known.
    rateTestFrame_ = stc12::rateTestFrame(*divisor, stc15::iapWait(clock));
    rateSwitchFrame_ = stc12::rateSwitchFrame(*divisor);
    return true;
}

void Stc12Session::startHandshake() {
    step_ = Step::Handshake;
    logStage(QStringLiteral("正在调整波特率到 %1 。。。").arg(transferBaud_));
    await(
        kHandshakeAnswerTicks, QStringLiteral("调整波特率超时 ！"), [this] { sendRateTest(); },
        stc12::kHandshakeAnswer);
    line().write(stc12::handshakeFrame(status_.magic));
}

void Stc12Session::sendRateTest() {
    step_ = Step::RateTest;
    // Sent at the handshake rate; the chip answers at the rate tested.
    sendAndLetItLeave(rateTestFrame_, [this] {
        // The host switches only after the test frame has fully left at the old rate, since the
        // chip answers at the tested rate. A failed change stops the step here.
        if (!changeRate(transferBaud_)) return;
        await(
            kRateAnswerTicks, QStringLiteral("调整波特率一超时 ！"),
            [this] {
                // echoesRate compares the answer's payload with the test frame that was sent. Any
                // mismatch ends the session.
                if (!stc12::echoesRate(payload(), rateTestFrame_)) {
                    fail(QStringLiteral("调整波特率一失败：芯片的应答不符 ！"),
                         core::DownloadResult::ChipFailed);
                    return;
                }
                reporter().logLine(QStringLiteral("调整波特率一完成 ！"));
                sendRateSwitch();
            },
            stc12::kRateTestCommand);
    });
}

void Stc12Session::sendRateSwitch() {
    step_ = Step::RateSwitch;
    // The chip went back to the handshake rate after its answer; the switch goes there too,
    // and from its answer on both keep the new rate.
    if (!changeRate(handshakeBaud())) return;
    // The settle pause comes after the host is back at the handshake rate and before the switch
    // frame goes out.
    afterPause(timing().settleMs, [this] {
        sendAndLetItLeave(rateSwitchFrame_, [this] {
            // This follows the same order as the test: the host changes rate only once the switch
            // frame has gone.
            if (!changeRate(transferBaud_)) return;
            await(
                kRateAnswerTicks, QStringLiteral("调整波特率二超时 ！"),
                [this] {
                    if (!stc12::echoesRate(payload(), rateSwitchFrame_)) {
                        fail(QStringLiteral("调整波特率二失败：芯片的应答不符 ！"),
                             core::DownloadResult::ChipFailed);
                        return;
                    }
                    reporter().logLine(QStringLiteral("调整波特率二完成 ！"));
                    logStage(QStringLiteral("正在擦除芯片 。。。"));
                    sendErase();
                },
                stc12::kRateSwitchAnswer);
        });
    });
}

QByteArray Stc12Session::eraseFrame() const {
    // blocks_ must hold at least one block. The erase reaches the end of the last block: a last
    // block at 0x1F80 of 128 bytes gives 0x2000.
    const stc15::Block& last = blocks_.back();
    return stc12::eraseFrame(model_->codeBytes, std::uint32_t(last.address + last.data.size()));
}

std::uint8_t Stc12Session::eraseAnswer() const {
    return stc12::kEraseAnswer;
}

QByteArray Stc12Session::blockFrame(const stc15::Block& block) const {
    return stc12::blockFrame(block.address, block.data);
}

std::uint8_t Stc12Session::blockAnswer() const {
    return stc12::kBlockAnswer;
}

bool Stc12Session::blockAccepted(const QByteArray& answer, const stc15::Block& block) const {
    // The STC12 answers with the sum of the block's data.
    return stc12::blockAccepted(answer, block.data);
}

QByteArray Stc12Session::finishFrame() const {
    // Unlike the STC15's finish frame, the STC12's carries the magic read from the status frame.
    return stc12::finishFrame(status_.magic);
}

std::uint8_t Stc12Session::finishAnswer() const {
    return stc12::kFinishAnswer;
}

QString Stc12Session::clockName() const {
    return QStringLiteral("时钟频率");
}

QByteArray Stc12Session::optionFrame() const {
    // The options carry the crystal clock derived in prepareClock.
    return stc12::optionFrame(status_, reachedHz_);
}

std::uint8_t Stc12Session::optionAnswer() const {
    return stc12::kOptionAnswer;
}

} // namespace stc
