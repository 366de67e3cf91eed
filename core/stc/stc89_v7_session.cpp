#include "stc89_v7_session.h"

#include "stc89_v7_protocol.h"
#include "stc_engine.h"
#include "stc_image.h"
#include "stc_protocol.h"
#include "stc_rates.h"
#include "transport.h"

namespace stc {

namespace {

// Waits for each answer, in ticks of the time-out count.
constexpr int kRateAnswerTicks = 6;
constexpr int kPingAnswerTicks = 6;
constexpr int kEraseAnswerTicks = 12;
constexpr int kBlockAnswerTicks = 10;
constexpr int kOptionAnswerTicks = 10;

const QString kUnsupportedChipBox = QStringLiteral("当前版本支持 MCU: 89C52 (固件版本 7.x) ！");
const QString kUnsupportedCrystalBox =
    QStringLiteral("当前版本支持 Oscillator: 5M ~ 40M (固件版本 7.x) ！");

} // namespace

QByteArray Stc89V7Session::payloadOf(const QByteArray& answer) const {
    return v7::payloadOf(answer);
}

bool Stc89V7Session::acceptable(const QByteArray& answer) const {
    return v7::checksumOk(answer);
}

void Stc89V7Session::begin(const QByteArray& statusFrame) {
    const auto status = v7::readStatus(statusFrame);
    const QString version = status ? status->version : QString();
    reporter().logLine(kConnectedText + version);
    if (request().imagePatch) {
        // Nothing is erased: a serial number this download cannot place is no reason to
        // touch the chip.
        fail(QStringLiteral("STC89 的下载还不能写入序列号 (--serial)"),
             core::DownloadResult::FileError);
        return;
    }
    const v7::Model* model = status ? v7::modelByMagic(status->magic) : nullptr;
    // The chip counted the 0x7F bytes at the rate the line ran at.
    const double hertz = status ? v7::clockHertz(status->clockCount, line().settings().baud) : 0.0;
    if (status)
        reporter().identified({toHexText(status->magic), model ? model->name : QString(), version});
    if (!model) {
        if (status)
            reporter().logLine(
                QStringLiteral("未知的芯片型号（magic %1）").arg(toHexText(status->magic)));
        refuseChip(QStringLiteral("未支持的 MCU ！"), kUnsupportedChipBox);
        return;
    }
    if (!v7::crystalServed(hertz)) {
        refuseChip(QStringLiteral("未支持的 Oscillator ！"), kUnsupportedCrystalBox);
        return;
    }
    if (!running()) return; // cancelled meanwhile
    if (refuseIfNotChosen(model->name, nullptr)) return;
    reporter().logLine(model->name + v7::crystalText(hertz));
    if (image().size() > model->flashBytes) {
        fail(tooLargeText(std::size_t(image().size()), model->name, std::size_t(model->flashBytes)),
             core::DownloadResult::FileError);
        return;
    }
    if (!chooseTransferRate(hertz)) return;
    option_ = v7::optionByte(status->option, request().doubleSpeed);
    blocks_ = v7::makeBlocks(image());
    sendRateFrame();
}

bool Stc89V7Session::chooseTransferRate(double hertz) {
    // A rate the user named is used as it is, or not at all; otherwise the fastest the
    // crystal allows up to the user's ceiling.
    const auto divisorAt = [hertz](std::uint32_t rate) { return v7::divisorFor(hertz, rate); };
    std::uint32_t baud = request().baud;
    if (!request().baudNamed) {
        const auto fastest = fastestUsableRate(request().baud, divisorAt, v7::kMostRateError);
        if (!fastest) {
            fail(QStringLiteral("该晶振在 %1 波特率以下没有误差不超过 5% 的传输波特率 ！")
                     .arg(request().baud),
                 core::DownloadResult::ChipFailed);
            return false;
        }
        baud = *fastest;
    }
    const Divisor divisor = divisorAt(baud);
    if (!rateUsable(divisor, v7::kMostRateError)) {
        fail(QStringLiteral("该晶振的传输波特率 %1 误差过大（芯片实际为 %2，误差 %3%，超过 5%）！")
                 .arg(baud)
                 .arg(chipRateText(divisor), rateErrorText(divisor)),
             core::DownloadResult::ChipFailed);
        return false;
    }
    transferBaud_ = baud;
    rateFrame_ = v7::rateFrame(divisor, v7::iapWait(hertz));
    return true;
}

void Stc89V7Session::sendRateFrame() {
    step_ = Step::Rate;
    // Everything after the status frame goes with even parity, both ways.
    if (!switchToEvenParity()) return;
    // The chip answers at the handshake rate and only then changes to the transfer rate.
    await(
        kRateAnswerTicks, QStringLiteral("调整波特率超时 ！"),
        [this] {
            if (!changeRate(transferBaud_)) return;
            reporter().logLine(QStringLiteral("调整波特率完成 ！"));
            // The chip changes its rate once its answer is out; the line settles first.
            afterPause(timing().settleMs, [this] {
                logStage(QStringLiteral("正在发送控制信息 。。。"));
                sendPing();
            });
        },
        v7::kRateCommand);
    line().write(rateFrame_);
}

void Stc89V7Session::sendPing() {
    step_ = Step::Ping;
    await(
        kPingAnswerTicks, QStringLiteral("写控制信息超时 ！"),
        [this] {
            reporter().logLine(QStringLiteral("发送控制信息完成 ！"));
            logStage(QStringLiteral("正在擦除芯片 。。。"));
            sendErase();
        },
        v7::kPingCommand);
    line().write(v7::pingFrame());
}

void Stc89V7Session::sendErase() {
    step_ = Step::Erase;
    await(
        kEraseAnswerTicks, QStringLiteral("擦除芯片超时 ！"),
        [this] {
            reporter().logLine(QStringLiteral("擦除芯片完成 ！"));
            logStage(QStringLiteral("正在上载数据 。。。"));
            block_ = 0;
            sendBlock();
        },
        v7::kEraseCommand);
    line().write(v7::eraseFrame());
}

void Stc89V7Session::sendBlock() {
    step_ = Step::Upload;
    const int count = int(blocks_.size());
    await(
        kBlockAnswerTicks, QStringLiteral("上载数据超时 ！"),
        [this, count] {
            // Blocks the chip has acknowledged, in percent.
            reporter().progress(percentOf(block_ + 1, count));
            if (++block_ < count) {
                sendBlock();
                return;
            }
            if (request().verify) logStage(kStc89NoReadBack);
            sendOption();
        },
        v7::kBlockCommand);
    line().write(v7::blockFrame(block_, blocks_[block_]));
}

void Stc89V7Session::sendOption() {
    step_ = Step::Option;
    const bool sixT = request().doubleSpeed;
    logStage(sixT ? QStringLiteral("设置为双倍速 ！") : QStringLiteral("设置为单倍速 ！"));
    await(
        kOptionAnswerTicks, QStringLiteral("设置选项超时 ！"),
        [this, sixT] {
            reporter().logLine(sixT ? QStringLiteral("设置为双倍速完成 ！")
                                    : QStringLiteral("设置为单倍速完成 ！"));
            sendLeaveFrame();
        },
        v7::kOptionCommand);
    line().write(v7::optionFrame(option_));
}

void Stc89V7Session::sendLeaveFrame() {
    step_ = Step::Leaving;
    // The loader leaves for the new program without answering; the frame must be on the
    // line before the port closes.
    sendAndLetItLeave(v7::leaveFrame(), [this] { programmed(); });
}

} // namespace stc
