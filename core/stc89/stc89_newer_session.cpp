// The STC89 engine's session with the newer boot loader (7.x): what follows its status
// frame. The stage texts are the first generation's where a step has a counterpart there.

#include "stc89_engine.h"
#include "stc89_image.h"
#include "stc_newer_loader.h"
#include "stc_protocol.h"

#include <cmath>

namespace stc89 {

namespace {

namespace newer = stc::newer;

// Waits for each answer, in ticks of the time-out count.
constexpr int kRateAnswerTicks = 6;
constexpr int kPingAnswerTicks = 6;
constexpr int kEraseAnswerTicks = 12;
constexpr int kBlockAnswerTicks = 10;
constexpr int kOptionAnswerTicks = 10;

const QString kUnsupportedChipBox = QStringLiteral("当前版本支持 MCU: 89C52 (固件版本 7.x) ！");
const QString kUnsupportedCrystalBox =
    QStringLiteral("当前版本支持 Oscillator: 5M ~ 40M (固件版本 7.x) ！");
const QString kNoReadBack =
    QStringLiteral("STC89 的引导程序没有读出命令，无法校验；已逐块检查芯片的应答。");

QString percentText(double fraction) {
    return QString::number(fraction * 100.0, 'f', 1);
}

} // namespace

void Stc89Engine::connectedNewer() {
    loader_ = Loader::Newer;
    const auto status = newer::readStatus(lastAnswer_);
    const QString version = status ? status->version : QString();
    reporter_->logLine(QStringLiteral("连机成功! 固件版本:") + version);
    const newer::Model* model = status ? newer::modelByMagic(status->magic) : nullptr;
    // The chip counted the 0x7F bytes at the rate the line ran at.
    const double hertz =
        status ? newer::clockHertz(status->clockCount, transport_->settings().baud) : 0.0;
    if (status)
        reporter_->identified(
            {stc::toHexText(status->magic), model ? model->name : QString(), version});
    if (!model) {
        if (status)
            reporter_->logLine(
                QStringLiteral("未知的芯片型号（magic %1）").arg(stc::toHexText(status->magic)));
        emit chipRefused(kUnsupportedChipBox);
        fail(QStringLiteral("未支持的 MCU ！"), core::DownloadResult::ChipFailed,
             QStringLiteral("未支持的 MCU ！") + kUnsupportedChipBox);
        return;
    }
    if (!newer::crystalServed(hertz)) {
        emit chipRefused(kUnsupportedCrystalBox);
        fail(QStringLiteral("未支持的 Oscillator ！"), core::DownloadResult::ChipFailed,
             QStringLiteral("未支持的 Oscillator ！") + kUnsupportedCrystalBox);
        return;
    }
    if (!running_) return; // cancelled meanwhile
    if (refuseIfNotChosen(model->name)) return;
    reporter_->logLine(model->name + newer::crystalText(hertz));
    if (image_.size() > model->flashBytes) {
        fail(tooLargeText(std::size_t(image_.size()), model->name, std::size_t(model->flashBytes)),
             core::DownloadResult::FileError);
        return;
    }
    if (!chooseNewerTransferRate(hertz)) return;
    option_ = newer::optionByte(status->option, request_.doubleSpeed);
    newerBlocks_ = newer::makeBlocks(image_);
    sendRateFrame();
}

bool Stc89Engine::chooseNewerTransferRate(double hertz) {
    // A rate the user named is used as it is, or not at all; otherwise the fastest the
    // crystal allows up to the user's ceiling.
    std::uint32_t baud = request_.baud;
    if (!request_.baudNamed) {
        const auto fastest = newer::fastestTransferBaud(hertz, request_.baud);
        if (!fastest) {
            fail(QStringLiteral("该晶振在 %1 波特率以下没有误差不超过 5% 的传输波特率 ！")
                     .arg(request_.baud),
                 core::DownloadResult::ChipFailed);
            return false;
        }
        baud = *fastest;
    }
    const newer::Divisor divisor = newer::divisorFor(hertz, baud);
    if (!newer::rateUsable(divisor)) {
        const QString chipRate =
            divisor.n == 0 ? QStringLiteral("—") : QString::number(std::lround(divisor.chipBaud));
        const QString error = divisor.n == 0 ? QStringLiteral("—") : percentText(divisor.error);
        fail(QStringLiteral("该晶振的传输波特率 %1 误差过大（芯片实际为 %2，误差 %3%，超过 5%）！")
                 .arg(baud)
                 .arg(chipRate, error),
             core::DownloadResult::ChipFailed);
        return false;
    }
    transferBaud_ = baud;
    rateFrame_ = newer::rateFrame(divisor, newer::iapWait(hertz));
    return true;
}

void Stc89Engine::sendRateFrame() {
    stage_ = Stage::Rate;
    // Everything after the status frame goes with even parity, both ways.
    if (!transport_->setParity(platform::Parity::Even)) {
        if (!transport_->isOpen()) {
            fail({}, core::DownloadResult::PortError, QStringLiteral("无法把串口切换到偶校验"));
            return;
        }
        parityDropped_ = true;
        reporter_->traceLine(QStringLiteral("串口未接受偶校验，按原设置继续"));
    }
    // The chip answers at the handshake rate and only then changes to the transfer rate.
    await(
        kRateAnswerTicks, QStringLiteral("调整波特率超时 ！"),
        [this] {
            if (!changeRate(transferBaud_)) return;
            reporter_->logLine(QStringLiteral("调整波特率完成 ！"));
            // The chip changes its rate once its answer is out; the line settles first.
            afterPause(timing_.settleMs, [this] {
                logStage(QStringLiteral("正在发送控制信息 。。。"));
                sendPing();
            });
        },
        newer::kRateCommand);
    transport_->write(rateFrame_);
}

void Stc89Engine::sendPing() {
    stage_ = Stage::Ping;
    await(
        kPingAnswerTicks, QStringLiteral("写控制信息超时 ！"),
        [this] {
            reporter_->logLine(QStringLiteral("发送控制信息完成 ！"));
            logStage(QStringLiteral("正在擦除芯片 。。。"));
            sendNewerErase();
        },
        newer::kPingCommand);
    transport_->write(newer::pingFrame());
}

void Stc89Engine::sendNewerErase() {
    stage_ = Stage::Erase;
    await(
        kEraseAnswerTicks, QStringLiteral("擦除芯片超时 ！"),
        [this] {
            reporter_->logLine(QStringLiteral("擦除芯片完成 ！"));
            logStage(QStringLiteral("正在上载数据 。。。"));
            block_ = 0;
            sendNewerBlock();
        },
        newer::kEraseCommand);
    transport_->write(newer::eraseFrame());
}

void Stc89Engine::sendNewerBlock() {
    stage_ = Stage::Upload;
    const int count = int(newerBlocks_.size());
    await(
        kBlockAnswerTicks, QStringLiteral("上载数据超时 ！"),
        [this, count] {
            // Blocks the chip has acknowledged, in percent.
            reporter_->progress(int(std::nearbyint((block_ + 1) * 100.0 / count)));
            if (++block_ < count) {
                sendNewerBlock();
                return;
            }
            if (request_.verify) logStage(kNoReadBack);
            sendNewerOption();
        },
        newer::kBlockCommand);
    transport_->write(newer::blockFrame(block_, newerBlocks_[block_]));
}

void Stc89Engine::sendNewerOption() {
    stage_ = Stage::Option;
    const bool sixT = request_.doubleSpeed;
    logStage(sixT ? QStringLiteral("设置为双倍速 ！") : QStringLiteral("设置为单倍速 ！"));
    await(
        kOptionAnswerTicks, QStringLiteral("设置选项超时 ！"),
        [this, sixT] {
            reporter_->logLine(sixT ? QStringLiteral("设置为双倍速完成 ！")
                                    : QStringLiteral("设置为单倍速完成 ！"));
            sendLeaveFrame();
        },
        newer::kOptionCommand);
    transport_->write(newer::optionFrame(option_));
}

void Stc89Engine::sendLeaveFrame() {
    stage_ = Stage::Ending;
    // The loader leaves for the new program without answering; the frame must be on the
    // line before the port closes.
    sendAndLetItLeave(newer::leaveFrame(), [this] { programmed(); });
}

} // namespace stc89
