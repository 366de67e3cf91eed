#include "stc89_engine.h"

#include "stc89_image.h"
#include "stc_modern_protocol.h"
#include "stc_modern_refusals.h"
#include "stc_newer_loader.h"
#include "stc_protocol.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace stc89 {

namespace {

// Waits for each answer, in ticks of the time-out count.
constexpr int kBaudAnswerTicks = 6;
constexpr int kControlAnswerTicks = 6;
constexpr int kEraseAnswerTicks = 12;
constexpr int kBlockAnswerTicks = 10;
constexpr int kOptionAnswerTicks = 10;
constexpr int kControlRepeats = 5;
// Past its wire time, a frame that the line does not report gone is given up on this much
// later: the rate changes behind it anyway.
constexpr int kLeaveGiveUpMs = 2000;
constexpr int kLeavePollMs = 2;
// One measuring pulse this often while a trim round waits for its answer.
constexpr int kPulseMs = 30;
// The STC12, STC15 and STC8 chosen by name shake hands at this rate, where the trimming
// counts of the fastest RC settings stay inside 16 bits; the STC89 items and "stc" keep
// the STC89's 1200.
constexpr std::uint32_t kModernHandshakeBaud = 2400;

const QString kPowerCycle = QStringLiteral("请给芯片断电后重新上电");

const QString kUnsupportedChipBox =
    QStringLiteral("当前版本支持 MCU: 89C51RC/89C52RC/89C55RD+/89C516RD+ ！");
const QString kUnsupportedCrystalBox =
    QStringLiteral("当前版本支持 Oscillator: 11.0592/12.00/18.432/22.1184/24.00/36.864 ！");
// RTS raised for the reset time (it switches the board's power on the usual wiring).
const QString kEntrySequence = QStringLiteral("rts,%1,-rts");

const QString kNoReadBack =
    QStringLiteral("STC89 的引导程序没有读出命令，无法校验；已逐块检查芯片的应答。");

} // namespace

Stc89Engine::Stc89Engine(QObject* parent) : core::DownloadEngine(parent) {
    seekTimer_.setInterval(timing_.seekMs);
    connect(&seekTimer_, &QTimer::timeout, this, &Stc89Engine::sendSeekBytes);
    // The time-out count runs from the start; the first wait stops it once answered, every
    // later wait starts it afresh.
    tickTimer_.setInterval(timing_.tickMs);
    connect(&tickTimer_, &QTimer::timeout, this, &Stc89Engine::countTick);
    tickTimer_.start();
    pulseTimer_.setInterval(kPulseMs);
    connect(&pulseTimer_, &QTimer::timeout, this, &Stc89Engine::sendPulse);
    leaveTimer_.setSingleShot(true);
    connect(&leaveTimer_, &QTimer::timeout, this, &Stc89Engine::pollLeaving);
}

Stc89Engine::~Stc89Engine() = default;

void Stc89Engine::setTiming(const Stc89Timing& timing) {
    timing_ = timing;
    seekTimer_.setInterval(timing_.seekMs);
    tickTimer_.setInterval(timing_.tickMs);
}

void Stc89Engine::start(const core::DownloadRequest& request, core::Transport& transport,
                        core::DownloadReporter& reporter) {
    if (running_) return;
    request_ = request;
    session_.begin(request, devices::Family::Stc89, transport, reporter);
    transport_ = &session_.line();
    reporter_ = &session_.reporter();
    stage_ = Stage::Idle;
    if (!request.image.empty()) {
        image_ = QByteArray(reinterpret_cast<const char*>(request.image.data()),
                            qsizetype(request.image.size()));
    } else {
        const LoadedImage loaded = loadImageFile(request.firmwarePath);
        if (!loaded.refusal.isEmpty()) {
            reporter.status(loaded.refusal);
            reporter.logLine(loaded.refusal);
            reporter.finished(core::DownloadResult::FileError, loaded.refusal);
            return;
        }
        image_ = loaded.bytes;
    }
    // The device chosen already tells whether the image fits: no need to wake the chip.
    const devices::Device* device = request.device;
    QString refusal;
    if (device && device->family == devices::Family::Stc89 &&
        std::size_t(image_.size()) > device->flashBytes)
        refusal =
            tooLargeText(std::size_t(image_.size()), device->displayName(), device->flashBytes);
    // So does the model chosen whether the frequency asked for is in its range.
    if (refusal.isEmpty() && device && device->stcModel)
        refusal = clockRefusal(*device->stcModel, request.clockHz);
    modern_ = ModernRun{};
    if (refusal.isEmpty() && !request.eepromPath.isEmpty()) {
        const LoadedImage eeprom = loadEepromFile(request.eepromPath);
        refusal = eeprom.refusal;
        modern_.eeprom = eeprom.bytes;
        if (refusal.isEmpty() && device && device->stcModel)
            refusal = eepromRefusal(*device->stcModel, modern_.eeprom.size());
    }
    if (!refusal.isEmpty()) {
        tickTimer_.stop(); // as after any other end: the window is idle again
        reporter.status(refusal);
        reporter.logLine(refusal);
        reporter.finished(core::DownloadResult::FileError, refusal);
        return;
    }
    handshakeBaud_ = device && device->stcModel ? kModernHandshakeBaud : stc::kHandshakeBaud;
    blocks_ = stc::makeStcBlocks(image_);
    logStage(QStringLiteral("下载目标代码"));

    if (!core::openDownloadLine(*transport_, request_.portPath, handshakeBaud_,
                                platform::Parity::None, reporter))
        return;
    running_ = true;
    awaiting_ = false;
    expectedCommand_.reset();
    loader_ = Loader::FirstGeneration;
    parityDropped_ = false;
    received_.clear();
    lastAnswer_.clear();
    lastResponse_.clear();
    lineWatch_.watch(*transport_, this, &Stc89Engine::takeArrived, [this](const QString& reason) {
        fail(QStringLiteral("串口已断开：%1").arg(reason), core::DownloadResult::PortError);
    });
    // DTR and RTS stay low except while the entry sequence sets them.
    const core::LineSequence entry =
        *core::parseLineSequence(kEntrySequence.arg(request_.reset.pulseMs)).sequence;
    session_.settleLines({}, true);
    stage_ = Stage::Settling;
    afterPause(timing_.settleMs, [this, entry] {
        if (request_.reset.pulse) stage_ = Stage::Resetting;
        session_.runEntry(entry, [this] { beginConnect(); });
    });
}

void Stc89Engine::afterPause(int ms, Next next) {
    pause_.start(ms, std::move(next));
}

void Stc89Engine::logStage(const QString& text) {
    reporter_->status(text);
    reporter_->logLine(text);
}

void Stc89Engine::beginConnect() {
    stage_ = Stage::Connecting;
    logStage(QStringLiteral("正在连机 。。。"));
    // The chips of today enter their boot loader only at power-on.
    if (request_.device && (request_.device->stcModel || devices::isAnyStc(request_.device)))
        logStage(kPowerCycle);
    else
        // An STC89 too looks for the host only as it powers up: said on the status line.
        reporter_->status(core::stcPowerCycleHint());
    received_.clear();
    sizeAtLastSeek_ = 0;
    stalledSeeks_ = 0;
    connectLimit_ = request_.connectLimitSeconds;
    seekTimer_.start();
    ticks_ = 0;
    if (!tickTimer_.isActive()) tickTimer_.start();
}

void Stc89Engine::sendHexText(const QString& text) {
    transport_->write(stc::fromHexText(text));
}

void Stc89Engine::sendSeekBytes() {
    if (!running_ || stage_ != Stage::Connecting) return;
    const qsizetype grown = received_.size() - sizeAtLastSeek_;
    stalledSeeks_ = grown > 0 ? 0 : stalledSeeks_ + 1;
    const auto begun = stc::beginningOfChipFrame(received_);
    if (begun && stalledSeeks_ < kStalledSeeksBeforeDrop) {
        // The chip is answering: its status frame takes far longer than one seek interval
        // at 1200 baud, so it is kept until it is whole, and nothing is sent over it. A
        // byte takes 8.3 ms at that rate: a frame that stops growing for two intervals was
        // noise, and seeking goes on.
        received_.remove(0, *begun);
        sizeAtLastSeek_ = received_.size();
        checkConnectLimit();
        return;
    }
    sendHexText(stc::kSeekBytes);
    // What came before is no answer.
    received_.clear();
    sizeAtLastSeek_ = 0;
    stalledSeeks_ = 0;
    checkConnectLimit();
}

void Stc89Engine::countTick() {
    ++ticks_;
    if (!running_) return;
    if (stage_ == Stage::Connecting && seekTimer_.isActive()) {
        checkConnectLimit();
        return;
    }
    if (awaiting_ && ticks_ >= limitTicks_) fail(timeoutText_, core::DownloadResult::ChipFailed);
}

void Stc89Engine::checkConnectLimit() {
    if (ticks_ < connectLimit_) return;
    if (request_.device && (request_.device->stcModel || devices::isAnyStc(request_.device))) {
        fail(QStringLiteral("连接超时 ！") + kPowerCycle, core::DownloadResult::ChipFailed);
        return;
    }
    fail(QStringLiteral("连接超时 ！"), core::DownloadResult::ChipFailed);
}

void Stc89Engine::takeArrived() {
    if (!transport_) return;
    const QByteArray arrived = transport_->takeReceived();
    // The answer to a trim round has begun: no more measuring pulses.
    if (!arrived.isEmpty()) pulseTimer_.stop();
    // Only the status frame while connecting, or the answer to the command just sent,
    // is looked for; anything else on the line is no answer.
    if (!listening()) return;
    const bool connecting = !awaiting_;
    received_.append(arrived);
    // Complete once the length field points at a 0x16; everything read from the answer
    // is counted from its 0x68, so a frame start in front shifts nothing.
    for (;;) {
        const auto frame = stc::findChipFrame(received_);
        if (!frame) return;
        const QByteArray counted = frame->counted(received_);
        if (!acceptable(counted, connecting)) {
            // Spoilt on the line: no answer. While connecting, the chip sends its status
            // frame again when the 0x7F bytes go on.
            reporter_->traceLine(
                QStringLiteral("校验和错误的应答已丢弃：%1").arg(stc::toHexText(counted)));
            received_.remove(0, frame->end);
            continue;
        }
        lastAnswer_ = counted;
        break;
    }
    lastResponse_ = stc::toHexText(lastAnswer_);
    received_.clear();
    if (connecting)
        connected();
    else
        answered();
}

bool Stc89Engine::acceptable(const QByteArray& counted, bool connecting) const {
    // The first generation's answers are taken as they come, checksum unread.
    const bool newer =
        connecting ? stc::newer::isStatusFrame(counted) || stc::modern::isStatusFrame(counted)
                   : loader_ != Loader::FirstGeneration;
    return !newer || stc::newer::checksumOk(counted);
}

QByteArray Stc89Engine::payload() const {
    return loader_ != Loader::FirstGeneration ? stc::newer::payloadOf(lastAnswer_)
                                              : stc::answerPayload(lastAnswer_);
}

void Stc89Engine::connected() {
    session_.connected();
    seekTimer_.stop();
    tickTimer_.stop();
    if (isNewerStc89(lastAnswer_)) {
        connectedNewer();
        return;
    }
    if (stc::modern::isStatusFrame(lastAnswer_)) {
        connectedModern();
        return;
    }
    const QString version = stc::versionText(stc::firmwareVersion(lastAnswer_));
    reporter_->logLine(QStringLiteral("连机成功! 固件版本:") + version);
    // Chip and crystal; the last matching row wins. Boot loaders whose status frame the
    // crystal signatures do not cover still report the clock count they measured.
    const int model = stc::identifyChip(lastResponse_);
    const int crystalIndex = stc::statusCrystal(lastAnswer_, stc::kHandshakeBaud);
    if (const stc::Chip* chip = stc::chipByIndex(model))
        reporter_->identified({chip->signature, chip->name, version});
    if (model == 0) {
        emit chipRefused(kUnsupportedChipBox);
        fail(QStringLiteral("未支持的 MCU ！"), core::DownloadResult::ChipFailed,
             QStringLiteral("未支持的 MCU ！") + kUnsupportedChipBox);
        return;
    }
    if (crystalIndex == 0) {
        emit chipRefused(kUnsupportedCrystalBox);
        fail(QStringLiteral("未支持的 Oscillator ！"), core::DownloadResult::ChipFailed,
             QStringLiteral("未支持的 Oscillator ！") + kUnsupportedCrystalBox);
        return;
    }
    if (!running_) return; // cancelled meanwhile
    const stc::Chip& chip = *stc::chipByIndex(model);
    if (refuseIfNotChosen(chip.name)) return;
    const stc::Crystal& crystal = *stc::crystalByIndex(crystalIndex);
    reporter_->logLine(chip.name + crystal.text);
    if (image_.size() > chip.flashBytes) {
        fail(tooLargeText(std::size_t(image_.size()), chip.name, std::size_t(chip.flashBytes)),
             core::DownloadResult::FileError);
        return;
    }
    // The transfer rate is the crystal's; a line that cannot go as fast is not asked to.
    if (crystal.transferBaud > request_.baud) {
        fail(QStringLiteral("该晶振的传输波特率为 %1，高于允许的 %2 ！")
                 .arg(crystal.transferBaud)
                 .arg(request_.baud),
             core::DownloadResult::ChipFailed);
        return;
    }
    transferBaud_ = crystal.transferBaud;
    baudFrame1_ = crystal.baudFrame1;
    baudFrame2_ = crystal.baudFrame2;
    eraseFrame_ = chip.eraseFrame;
    sendBaudFrame1();
}

void Stc89Engine::sendBaudFrame1() {
    stage_ = Stage::Baud1;
    // Still at 1200 baud; the chip answers at the transfer rate.
    sendAndLetItLeave(stc::fromHexText(baudFrame1_), [this] {
        if (!changeRate(transferBaud_)) return;
        await(kBaudAnswerTicks, QStringLiteral("调整波特率一超时 ！"), [this] {
            reporter_->logLine(QStringLiteral("调整波特率一完成 ！"));
            logStage(QStringLiteral("第二次调整波特率 。。。"));
            sendBaudFrame2();
        });
    });
}

void Stc89Engine::sendBaudFrame2() {
    stage_ = Stage::Baud2;
    if (!changeRate(stc::kHandshakeBaud)) return;
    afterPause(timing_.settleMs, [this] {
        sendAndLetItLeave(stc::fromHexText(baudFrame2_), [this] {
            if (!changeRate(transferBaud_)) return;
            await(kBaudAnswerTicks, QStringLiteral("调整波特率二超时 ！"), [this] {
                reporter_->logLine(QStringLiteral("调整波特率二完成 ！"));
                logStage(QStringLiteral("正在发送控制信息 。。。"));
                controlSent_ = 0;
                sendControl();
            });
        });
    });
}

void Stc89Engine::sendControl() {
    stage_ = Stage::Control;
    await(kControlAnswerTicks, QStringLiteral("写控制信息超时 ！"), [this] {
        if (++controlSent_ < kControlRepeats) {
            sendControl();
            return;
        }
        reporter_->logLine(QStringLiteral("发送控制信息完成 ！"));
        logStage(QStringLiteral("正在擦除芯片 。。。"));
        sendErase();
    });
    sendHexText(stc::kControlFrame);
}

void Stc89Engine::sendErase() {
    stage_ = Stage::Erase;
    await(kEraseAnswerTicks, QStringLiteral("擦除芯片超时 ！"), [this] {
        if (!stc::isPositiveEraseAnswer(payload())) {
            fail(QStringLiteral("擦除芯片失败 ！"), core::DownloadResult::ChipFailed);
            return;
        }
        reporter_->logLine(QStringLiteral("擦除芯片完成 ！"));
        logStage(QStringLiteral("正在上载数据 。。。"));
        block_ = 0;
        sendBlock();
    });
    sendHexText(eraseFrame_);
}

void Stc89Engine::sendBlock() {
    stage_ = Stage::Upload;
    const int count = int(blocks_.size());
    await(kBlockAnswerTicks, QStringLiteral("上载数据超时 ！"), [this, count] {
        if (!stc::isPositiveBlockAnswer(payload(), blocks_[block_])) {
            const QString address = QString::number(block_ * stc::kBlockSize, 16)
                                        .toUpper()
                                        .rightJustified(4, QLatin1Char('0'));
            fail(QStringLiteral("上载数据失败：芯片未确认地址 %1 的数据块 ！").arg(address),
                 core::DownloadResult::ChipFailed);
            return;
        }
        if (++block_ < count) {
            sendBlock();
            return;
        }
        if (request_.verify) logStage(kNoReadBack);
        sendOption();
    });
    sendHexText(stc::dataBlockFrame(block_, blocks_[block_]));
    // Blocks sent, in percent, before the answer is awaited.
    reporter_->progress(int(std::nearbyint((block_ + 1) * 100.0 / count)));
}

void Stc89Engine::sendOption() {
    stage_ = Stage::Option;
    const bool sixT = request_.doubleSpeed;
    logStage(sixT ? QStringLiteral("设置为双倍速 ！") : QStringLiteral("设置为单倍速 ！"));
    await(kOptionAnswerTicks, QStringLiteral("设置选项超时 ！"), [this, sixT] {
        if (!stc::isPositiveOptionAnswer(payload())) {
            fail(QStringLiteral("设置选项失败 ！"), core::DownloadResult::ChipFailed);
            return;
        }
        reporter_->logLine(sixT ? QStringLiteral("设置为双倍速完成 ！")
                                : QStringLiteral("设置为单倍速完成 ！"));
        sendFinal();
    });
    sendHexText(sixT ? stc::kOptionDoubleSpeedFrame : stc::kOptionSingleSpeedFrame);
}

void Stc89Engine::sendFinal() {
    stage_ = Stage::Final;
    await(kOptionAnswerTicks, QStringLiteral("设置选项超时 ！"), [this] {
        reporter_->logLine(QStringLiteral("发送结束标志 ！"));
        sendEnd();
    });
    sendHexText(stc::kFinalFrame);
}

void Stc89Engine::sendEnd() {
    stage_ = Stage::Ending;
    // No answer comes to the end frame; it must be on the line before the port closes.
    sendAndLetItLeave(stc::fromHexText(stc::kEndFrame), [this] { programmed(); });
}

void Stc89Engine::programmed() {
    const QString done = QStringLiteral("上载数据成功 ！");
    logStage(done);
    stopTimers();
    reporter_->progress(0);
    session_.runExit({}, [this, done] { end(core::DownloadResult::Programmed, done); });
}

void Stc89Engine::await(int limitTicks, const QString& timeoutText, Next next,
                        std::optional<std::uint8_t> command) {
    awaiting_ = true;
    expectedCommand_ = command;
    limitTicks_ = limitTicks;
    timeoutText_ = timeoutText;
    afterAnswer_ = std::move(next);
    ticks_ = 0;
    if (!tickTimer_.isActive()) tickTimer_.start();
}

void Stc89Engine::answered() {
    awaiting_ = false;
    tickTimer_.stop();
    if (const auto command = std::exchange(expectedCommand_, std::nullopt)) {
        const QByteArray answer = payload();
        if (answer.isEmpty() || std::uint8_t(answer[0]) != *command) {
            fail(timeoutText_, core::DownloadResult::ChipFailed);
            return;
        }
    }
    auto next = std::exchange(afterAnswer_, {});
    if (next) next();
}

void Stc89Engine::sendAndLetItLeave(const QByteArray& frame, Next next) {
    leaving_.start();
    transport_->write(frame);
    // Changing the rate or closing drops what the line has not sent yet: wait for the
    // whole frame (its wire time at the current rate and a margin), never less than the
    // least wait. A parity bit makes a byte 11 bits long.
    const platform::LineSettings line = transport_->settings();
    const int bitsPerByte = line.parity == platform::Parity::None ? 10 : 11;
    const int wireMs =
        timing_.countWireTime ? stc::wireTimeMs(int(frame.size()), line.baud, bitsPerByte) : 0;
    leaveMs_ = std::max(timing_.leaveMinMs, wireMs + timing_.lineMarginMs);
    afterLeaving_ = std::move(next);
    leaveTimer_.start(leaveMs_);
}

void Stc89Engine::pollLeaving() {
    if (!running_) return;
    const qint64 elapsed = leaving_.elapsed();
    const bool queued = transport_->queuedOutput() > 0;
    if ((elapsed < leaveMs_ || queued) && elapsed <= leaveMs_ + kLeaveGiveUpMs) {
        leaveTimer_.start(kLeavePollMs);
        return;
    }
    auto next = std::exchange(afterLeaving_, {});
    if (next) next();
}

bool Stc89Engine::changeRate(std::uint32_t baud) {
    const bool taken = transport_->setBaudRate(baud);
    // A line that dropped the parity says so at every later setting; the rate itself went
    // through unless the line has closed.
    if (!taken && (!parityDropped_ || !transport_->isOpen())) {
        // The window has shown why through its port; the line has nothing to add.
        fail({}, core::DownloadResult::PortError,
             QStringLiteral("无法把串口切换到 %1 波特率").arg(baud));
        return false;
    }
    // Whatever came at the old rate is no answer.
    transport_->takeReceived();
    received_.clear();
    return true;
}

void Stc89Engine::stopTimers() {
    seekTimer_.stop();
    tickTimer_.stop();
    pulseTimer_.stop();
    pause_.stop();
    leaveTimer_.stop();
    session_.stop();
    afterLeaving_ = {};
    afterAnswer_ = {};
    awaiting_ = false;
    expectedCommand_.reset();
}

void Stc89Engine::fail(const QString& text, core::DownloadResult result, const QString& message) {
    if (!running_) return;
    stopTimers();
    reporter_->progress(0);
    running_ = false;
    lineWatch_.release();
    transport_->close();
    if (!text.isEmpty()) {
        reporter_->status(text);
        reporter_->logLine(text);
    }
    // The reporter may start the next download from here.
    reporter_->finished(result, message.isEmpty() ? text : message);
}

void Stc89Engine::end(core::DownloadResult result, const QString& message) {
    running_ = false;
    lineWatch_.release();
    transport_->close();
    reporter_->finished(result, message);
}

void Stc89Engine::cancel() {
    if (!running_) return;
    fail(QStringLiteral("下载已取消"), core::DownloadResult::Cancelled);
}

} // namespace stc89
