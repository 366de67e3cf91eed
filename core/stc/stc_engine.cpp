#include "stc_engine.h"

#include "stc89_v7_protocol.h"
#include "stc_image.h"
#include "stc_loaders.h"
#include "stc_protocol.h"
#include "stc_refusals.h"

#include <algorithm>
#include <utility>

namespace stc {

namespace {

// Past its wire time, a frame that the line does not report gone is given up on this much
// later: the rate changes behind it anyway.
constexpr int kLeaveGiveUpMs = 2000;
constexpr int kLeavePollMs = 2;

const QString kPowerCycle = QStringLiteral("请给芯片断电后重新上电");
// RTS raised for the reset time (it switches the board's power on the usual wiring).
const QString kEntrySequence = QStringLiteral("rts,%1,-rts");

} // namespace

StcEngine::StcEngine(QObject* parent) : core::DownloadEngine(parent) {
    seekTimer_.setInterval(timing_.seekMs);
    connect(&seekTimer_, &QTimer::timeout, this, &StcEngine::sendSeekBytes);
    // The time-out count runs from the start; the first wait stops it once answered, every
    // later wait starts it afresh.
    tickTimer_.setInterval(timing_.tickMs);
    connect(&tickTimer_, &QTimer::timeout, this, &StcEngine::countTick);
    tickTimer_.start();
    leaveTimer_.setSingleShot(true);
    connect(&leaveTimer_, &QTimer::timeout, this, &StcEngine::pollLeaving);
}

StcEngine::~StcEngine() = default;

void StcEngine::setTiming(const StcTiming& timing) {
    timing_ = timing;
    seekTimer_.setInterval(timing_.seekMs);
    tickTimer_.setInterval(timing_.tickMs);
}

Loader StcEngine::loader() const {
    return loader_;
}

void StcEngine::start(const core::DownloadRequest& request, core::Transport& transport,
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
    eeprom_.clear();
    if (refusal.isEmpty() && !request.eepromPath.isEmpty()) {
        const LoadedImage eeprom = loadEepromFile(request.eepromPath);
        refusal = eeprom.refusal;
        eeprom_ = eeprom.bytes;
        if (refusal.isEmpty() && device && device->stcModel)
            refusal = eepromRefusal(*device->stcModel, eeprom_.size());
    }
    if (!refusal.isEmpty()) {
        tickTimer_.stop(); // as after any other end: the window is idle again
        reporter.status(refusal);
        reporter.logLine(refusal);
        reporter.finished(core::DownloadResult::FileError, refusal);
        return;
    }
    handshakeBaud_ = handshakeBaudFor(device);
    logStage(QStringLiteral("下载目标代码"));

    if (!core::openDownloadLine(*transport_, request_.portPath, handshakeBaud_,
                                platform::Parity::None, reporter))
        return;
    running_ = true;
    awaiting_ = false;
    expectedCommand_.reset();
    loader_ = Loader::Stc89Classic;
    parityDropped_ = false;
    received_.clear();
    lastAnswer_.clear();
    lastResponse_.clear();
    lineWatch_.watch(*transport_, this, &StcEngine::takeArrived, [this](const QString& reason) {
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

void StcEngine::afterPause(int ms, Next next) {
    pause_.start(ms, std::move(next));
}

void StcEngine::logStage(const QString& text) {
    reporter_->status(text);
    reporter_->logLine(text);
}

bool StcEngine::chipOfToday() const {
    return request_.device && (request_.device->stcModel || devices::isAnyStc(request_.device));
}

void StcEngine::beginConnect() {
    stage_ = Stage::Connecting;
    logStage(QStringLiteral("正在连机 。。。"));
    // The chips of today enter their boot loader only at power-on.
    if (chipOfToday())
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

void StcEngine::sendSeekBytes() {
    if (!running_ || stage_ != Stage::Connecting) return;
    const qsizetype grown = received_.size() - sizeAtLastSeek_;
    stalledSeeks_ = grown > 0 ? 0 : stalledSeeks_ + 1;
    const auto begun = beginningOfChipFrame(received_);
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
    transport_->write(fromHexText(kSeekBytes));
    // What came before is no answer.
    received_.clear();
    sizeAtLastSeek_ = 0;
    stalledSeeks_ = 0;
    checkConnectLimit();
}

void StcEngine::countTick() {
    ++ticks_;
    if (!running_) return;
    if (stage_ == Stage::Connecting && seekTimer_.isActive()) {
        checkConnectLimit();
        return;
    }
    if (awaiting_ && ticks_ >= limitTicks_) fail(timeoutText_, core::DownloadResult::ChipFailed);
}

void StcEngine::checkConnectLimit() {
    if (ticks_ < connectLimit_) return;
    if (chipOfToday()) {
        fail(QStringLiteral("连接超时 ！") + kPowerCycle, core::DownloadResult::ChipFailed);
        return;
    }
    fail(QStringLiteral("连接超时 ！"), core::DownloadResult::ChipFailed);
}

void StcEngine::takeArrived() {
    if (!transport_) return;
    const QByteArray arrived = transport_->takeReceived();
    if (!arrived.isEmpty() && loaderSession_) loaderSession_->bytesArrived();
    // Only the status frame while connecting, or the answer to the command just sent,
    // is looked for; anything else on the line is no answer.
    if (!listening()) return;
    const bool connecting = !awaiting_;
    received_.append(arrived);
    // Complete once the length field points at a 0x16; everything read from the answer
    // is counted from its 0x68, so a frame start in front shifts nothing.
    for (;;) {
        const auto frame = findChipFrame(received_);
        if (!frame) return;
        const QByteArray counted = frame->counted(received_);
        const bool acceptable =
            connecting ? statusFrameAcceptable(counted) : loaderSession_->acceptable(counted);
        if (!acceptable) {
            // Spoilt on the line: no answer. While connecting, the chip sends its status
            // frame again when the 0x7F bytes go on.
            reporter_->traceLine(
                QStringLiteral("校验和错误的应答已丢弃：%1").arg(toHexText(counted)));
            received_.remove(0, frame->end);
            continue;
        }
        lastAnswer_ = counted;
        break;
    }
    lastResponse_ = toHexText(lastAnswer_);
    received_.clear();
    if (connecting)
        connected();
    else
        answered();
}

QByteArray StcEngine::payload() const {
    return loaderSession_->payloadOf(lastAnswer_);
}

void StcEngine::connected() {
    session_.connected();
    seekTimer_.stop();
    tickTimer_.stop();
    retiredSession_ = std::move(loaderSession_);
    loaderSession_ = sessionFor(lastAnswer_, *this);
    loader_ = loaderSession_->loader();
    loaderSession_->begin(lastAnswer_);
}

bool StcEngine::refuseIfNotChosen(const QString& answeredName,
                                  const devices::StcModel* answeredModel) {
    const devices::Device* chosen = request_.device;
    if (!chosen || devices::isAnyStc(chosen)) return false;
    // An STC89 item takes whichever STC89 answers, as it always has; a model of today must
    // be the model that answers.
    const bool stc89Chosen = chosen->stcModel == nullptr;
    const bool stc89Answered = answeredModel == nullptr;
    if (stc89Chosen && stc89Answered) {
        // The 7.x loader names its chip as it is sold (STC89C52), the item as it is marked.
        const devices::Device* answered = devices::findDeviceByOtherName(answeredName);
        if (!answered) answered = devices::findDevice(answeredName);
        if (answered == chosen) return false;
        if (!request_.modelMustMatch) {
            reporter_->logLine(modelMismatchText(chosen->displayName(), answeredName));
            return false;
        }
    } else if (!stc89Chosen && answeredModel && answeredModel == chosen->stcModel) {
        return false;
    }
    fail(modelMismatchText(chosen->displayName(), answeredName), core::DownloadResult::ChipFailed);
    return true;
}

void StcEngine::programmed() {
    const QString done = QStringLiteral("上载数据成功 ！");
    logStage(done);
    stopTimers();
    reporter_->progress(0);
    session_.runExit({}, [this, done] { end(core::DownloadResult::Programmed, done); });
}

void StcEngine::await(int limitTicks, const QString& timeoutText, Next next,
                      std::optional<std::uint8_t> command) {
    stage_ = Stage::InSession;
    awaiting_ = true;
    expectedCommand_ = command;
    limitTicks_ = limitTicks;
    timeoutText_ = timeoutText;
    afterAnswer_ = std::move(next);
    ticks_ = 0;
    if (!tickTimer_.isActive()) tickTimer_.start();
}

void StcEngine::answered() {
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

void StcEngine::sendAndLetItLeave(const QByteArray& frame, Next next) {
    stage_ = Stage::InSession;
    leaving_.start();
    transport_->write(frame);
    // Changing the rate or closing drops what the line has not sent yet: wait for the
    // whole frame (its wire time at the current rate and a margin), never less than the
    // least wait. A parity bit makes a byte 11 bits long.
    const platform::LineSettings line = transport_->settings();
    const int bitsPerByte = line.parity == platform::Parity::None ? 10 : 11;
    const int wireMs =
        timing_.countWireTime ? wireTimeMs(int(frame.size()), line.baud, bitsPerByte) : 0;
    leaveMs_ = std::max(timing_.leaveMinMs, wireMs + timing_.lineMarginMs);
    afterLeaving_ = std::move(next);
    leaveTimer_.start(leaveMs_);
}

void StcEngine::pollLeaving() {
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

bool StcEngine::changeRate(std::uint32_t baud) {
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

bool StcEngine::switchToEvenParity() {
    if (transport_->setParity(platform::Parity::Even)) return true;
    if (!transport_->isOpen()) {
        fail({}, core::DownloadResult::PortError, QStringLiteral("无法把串口切换到偶校验"));
        return false;
    }
    parityDropped_ = true;
    reporter_->traceLine(QStringLiteral("串口未接受偶校验，按原设置继续"));
    return true;
}

void StcEngine::stopTimers() {
    seekTimer_.stop();
    tickTimer_.stop();
    if (loaderSession_) loaderSession_->stop();
    pause_.stop();
    leaveTimer_.stop();
    session_.stop();
    afterLeaving_ = {};
    afterAnswer_ = {};
    awaiting_ = false;
    expectedCommand_.reset();
}

void StcEngine::fail(const QString& text, core::DownloadResult result, const QString& message) {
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

void StcEngine::end(core::DownloadResult result, const QString& message) {
    running_ = false;
    lineWatch_.release();
    transport_->close();
    reporter_->finished(result, message);
}

void StcEngine::cancel() {
    if (!running_) return;
    fail(QStringLiteral("下载已取消"), core::DownloadResult::Cancelled);
}

} // namespace stc
