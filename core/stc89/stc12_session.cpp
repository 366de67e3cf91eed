// The STC download's session with an STC10/11/12 boot loader, up to the erase: these chips
// run on a crystal, so the host reads the clock from the counts of the status frame, tests
// a transfer rate (the chip answers it at that rate and stays at the old one), then
// switches to it. Erase, blocks, the finish frame and the options follow in
// stc_modern_session.cpp.

#include "stc12_protocol.h"
#include "stc89_engine.h"
#include "stc_modern_protocol.h"
#include "stc_modern_refusals.h"
#include "stc_newer_loader.h"

namespace stc89 {

namespace {

namespace modern = stc::modern;
namespace stc12 = stc::stc12;

constexpr int kHandshakeAnswerTicks = 4;
constexpr int kRateAnswerTicks = 6;
// A crystal the counts cannot come from: the frame was not what it seemed.
constexpr double kLowestCrystalHz = 1e6;
constexpr double kHighestCrystalHz = 50e6;

} // namespace

bool Stc89Engine::stc12ChecksBeforeHandshake() {
    const double clock = modern::stc12ClockHz(modern_.status, handshakeBaud_);
    if (clock < kLowestCrystalHz || clock > kHighestCrystalHz) {
        fail(QStringLiteral("无法从芯片的状态帧得出时钟频率（%1）！").arg(megahertzText(clock)),
             core::DownloadResult::ChipFailed);
        return false;
    }
    modern_.reachedHz = clock;
    reporter_->logLine(QStringLiteral("时钟频率：%1").arg(megahertzText(clock)));
    if (request_.clockHz)
        reporter_->logLine(
            QStringLiteral("%1 由外部晶振定时，不调整频率：给出的 IRC 频率 %2 不起作用")
                .arg(QString::fromLatin1(modern_.model->name), megahertzText(*request_.clockHz)));
    reportClock(std::nullopt);

    const auto divisor =
        chooseTransferRate([clock](std::uint32_t rate) { return stc12::divisorFor(clock, rate); });
    if (!divisor) return false;
    modern_.rateFrame = stc12::rateTestFrame(*divisor, modern::iapWait(clock));
    modern_.rateSwitchFrame = stc12::rateSwitchFrame(*divisor);
    return running_;
}

void Stc89Engine::startStc12Handshake() {
    stage_ = Stage::Control;
    logStage(QStringLiteral("正在调整波特率到 %1 。。。").arg(transferBaud_));
    await(
        kHandshakeAnswerTicks, QStringLiteral("调整波特率超时 ！"), [this] { sendStc12RateTest(); },
        stc12::kHandshakeAnswer);
    transport_->write(stc12::handshakeFrame(modern_.status.magic));
}

void Stc89Engine::sendStc12RateTest() {
    stage_ = Stage::Baud1;
    // Sent at the handshake rate; the chip answers at the rate tested.
    sendAndLetItLeave(modern_.rateFrame, [this] {
        if (!changeRate(transferBaud_)) return;
        await(
            kRateAnswerTicks, QStringLiteral("调整波特率一超时 ！"),
            [this] {
                if (!stc12::echoesRate(payload(), modern_.rateFrame)) {
                    fail(QStringLiteral("调整波特率一失败：芯片的应答不符 ！"),
                         core::DownloadResult::ChipFailed);
                    return;
                }
                reporter_->logLine(QStringLiteral("调整波特率一完成 ！"));
                sendStc12RateSwitch();
            },
            stc12::kRateTestCommand);
    });
}

void Stc89Engine::sendStc12RateSwitch() {
    stage_ = Stage::Baud2;
    // The chip went back to the handshake rate after its answer; the switch goes there too,
    // and from its answer on both keep the new rate.
    if (!changeRate(handshakeBaud_)) return;
    afterPause(timing_.settleMs, [this] {
        sendAndLetItLeave(modern_.rateSwitchFrame, [this] {
            if (!changeRate(transferBaud_)) return;
            await(
                kRateAnswerTicks, QStringLiteral("调整波特率二超时 ！"),
                [this] {
                    if (!stc12::echoesRate(payload(), modern_.rateSwitchFrame)) {
                        fail(QStringLiteral("调整波特率二失败：芯片的应答不符 ！"),
                             core::DownloadResult::ChipFailed);
                        return;
                    }
                    reporter_->logLine(QStringLiteral("调整波特率二完成 ！"));
                    logStage(QStringLiteral("正在擦除芯片 。。。"));
                    sendModernErase();
                },
                stc12::kRateSwitchAnswer);
        });
    });
}

} // namespace stc89
