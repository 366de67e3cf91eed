// The STC download's session with the STC12, STC15, STC8 and STC8G/STC8H boot loaders: what
// follows a status frame whose magic names one of these models. The STC15, STC8 and
// STC8G/STC8H have their internal RC oscillator trimmed to the frequency asked for, measured
// by the chip itself, before anything is erased; then the rate switch, erase, blocks and the
// option block that keeps the trim. The STC8G/STC8H session is the STC8's with another
// trimming profile (stc_trim.h).

#include "stc12_protocol.h"
#include "stc89_engine.h"
#include "stc89_image.h"
#include "stc_modern_protocol.h"
#include "stc_modern_refusals.h"
#include "stc_newer_loader.h"
#include "stc_protocol.h"

#include <array>
#include <cmath>

namespace stc89 {

namespace {

namespace modern = stc::modern;
namespace trim = stc::trim;
using devices::StcSeries;

constexpr int kTrimAnswerTicks = 4;
constexpr int kRateAnswerTicks = 4;
constexpr int kPingAnswerTicks = 4;
constexpr int kEraseAnswerTicks = 12;
constexpr int kBlockAnswerTicks = 4;
constexpr int kFinishAnswerTicks = 4;
constexpr int kOptionAnswerTicks = 4;
// Rounds of measurements, the first included, before the trim must have settled.
constexpr int kMostTrimRounds = 5;
// The frequency reached may differ from the one asked for by this much at most.
constexpr double kMostClockError = 0.005;
// The measuring pulse: 0xFE is low for exactly two bit times (start bit and bit 0).
constexpr char kPulse = char(0xFE);
// The STC15 without a hardware UART writes 64-byte blocks, as recorded; the rest 128.
constexpr int kSoftUartBlock = 64;
constexpr int kBlock = 128;

QString percentText(double fraction) {
    return QStringLiteral("%1%2%").arg(fraction >= 0 ? "+" : "").arg(fraction * 100.0, 0, 'f', 2);
}

QString sizeText(std::uint32_t bytes) {
    return bytes % 1024 == 0 ? QStringLiteral("%1 KB").arg(bytes / 1024)
                             : QStringLiteral("%1 Byte").arg(bytes);
}

QString magicText(std::uint16_t magic) {
    return QStringLiteral("%1").arg(magic, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

bool Stc89Engine::isNewerStc89(const QByteArray& counted) const {
    const auto status = stc::newer::readStatus(counted);
    if (!stc::newer::isStatusFrame(counted) || !status || status->magic.size() < 2) return false;
    if (stc::newer::modelByMagic(status->magic)) return true;
    // A magic of no known model: the STC89 and STC90 go by F0xx and F1xx, and are told so
    // as they always were; any other is reported as an unknown model of today.
    const std::uint8_t high = std::uint8_t(status->magic[0]);
    const std::uint16_t magic = std::uint16_t((high << 8) | std::uint8_t(status->magic[1]));
    return !devices::stcModelByMagic(magic) && (high == 0xF0 || high == 0xF1);
}

bool Stc89Engine::refuseIfNotChosen(const QString& answeredName) {
    const devices::Device* chosen = request_.device;
    if (!chosen || devices::isAnyStc(chosen)) return false;
    // An STC89 item takes whichever STC89 answers, as it always has; a model of today must
    // be the model that answers.
    const bool stc89Chosen = chosen->stcModel == nullptr;
    const bool stc89Answered = loader_ != Loader::Modern;
    if (stc89Chosen && stc89Answered) {
        // The 7.x loader names its chip as it is sold (STC89C52), the item as it is marked.
        const devices::Device* answered = devices::findDeviceByOtherName(answeredName);
        if (!answered) answered = devices::findDevice(answeredName);
        if (answered == chosen) return false;
        if (!request_.modelMustMatch) {
            reporter_->logLine(modelMismatchText(chosen->displayName(), answeredName));
            return false;
        }
    } else if (!stc89Chosen && modern_.model && modern_.model == chosen->stcModel) {
        return false;
    }
    fail(modelMismatchText(chosen->displayName(), answeredName), core::DownloadResult::ChipFailed);
    return true;
}

void Stc89Engine::connectedModern() {
    loader_ = Loader::Modern;
    const auto status = modern::readStatus(lastAnswer_);
    if (!status) return; // the dispatch saw its shape
    modern_.status = *status;
    const QString version = status->versionText();
    reporter_->logLine(QStringLiteral("连机成功! 固件版本:") + version);
    modern_.model = devices::stcModelByMagic(status->magic);
    const QString magic = magicText(status->magic);
    reporter_->identified(
        {magic, modern_.model ? QString::fromLatin1(modern_.model->name) : QString(), version});
    if (!modern_.model) {
        fail(QStringLiteral("未知的芯片型号（magic %1），未做任何改动 ！").arg(magic),
             core::DownloadResult::ChipFailed);
        return;
    }
    const devices::StcModel& model = *modern_.model;
    const QString name = QString::fromLatin1(model.name);
    if (refuseIfNotChosen(name)) return;
    reporter_->logLine(QStringLiteral("%1 (%2, magic %3)：Flash %4，EEPROM %5")
                           .arg(name, devices::stcSeriesName(model.series), magic,
                                sizeText(model.codeBytes), sizeText(model.eepromBytes)));
    if (!modernChecksBeforeTrim()) return;
    // Everything after the status frame goes with even parity, both ways.
    if (!transport_->setParity(platform::Parity::Even)) {
        if (!transport_->isOpen()) {
            fail({}, core::DownloadResult::PortError, QStringLiteral("无法把串口切换到偶校验"));
            return;
        }
        parityDropped_ = true;
        reporter_->traceLine(QStringLiteral("串口未接受偶校验，按原设置继续"));
    }
    modern_.blocks = modern::makeBlocks(
        image_, modern_.eeprom, model,
        model.series == StcSeries::Stc15 && modern::stc15SoftUart(modern_.status) ? kSoftUartBlock
                                                                                  : kBlock);
    if (model.series == StcSeries::Stc12)
        startStc12Handshake();
    else
        startTrimming();
}

void Stc89Engine::reportClock(std::optional<double> requestedHz) {
    core::ChipIdentity identity{magicText(modern_.status.magic),
                                QString::fromLatin1(modern_.model->name),
                                modern_.status.versionText()};
    identity.requestedClockHz = requestedHz;
    identity.reachedClockHz = modern_.reachedHz;
    reporter_->identified(identity);
}

bool Stc89Engine::modernChecksBeforeTrim() {
    const devices::StcModel& model = *modern_.model;
    const QString name = QString::fromLatin1(model.name);
    auto refuse = [this](const QString& text, core::DownloadResult result) {
        fail(text, result);
        return false;
    };
    if (model.series == StcSeries::Stc15 && (modern_.status.version >> 4) < 7)
        return refuse(QStringLiteral("%1 的引导程序 %2 是早期的 STC15 版本，尚未支持 ！")
                          .arg(name, modern_.status.versionText()),
                      core::DownloadResult::ChipFailed);
    if (model.series == StcSeries::Stc15 && !modern::stc15InternalRc(modern_.status))
        return refuse(QStringLiteral("%1 使用外部时钟，这种下载尚未支持 ！").arg(name),
                      core::DownloadResult::ChipFailed);
    if (std::uint64_t(image_.size()) > model.codeBytes)
        return refuse(tooLargeText(std::size_t(image_.size()), name, model.codeBytes),
                      core::DownloadResult::FileError);
    if (const QString eeprom = eepromRefusal(model, modern_.eeprom.size()); !eeprom.isEmpty())
        return refuse(eeprom, core::DownloadResult::FileError);
    // The STC12 runs on its crystal: its clock comes from the status frame, nothing is trimmed.
    if (model.series == StcSeries::Stc12) return stc12ChecksBeforeHandshake();
    const auto stored = modern::storedClockHz(modern_.status, model.series);
    if (stored) reporter_->logLine(QStringLiteral("芯片上次调频：%1").arg(megahertzText(*stored)));
    if (!request_.clockHz && !stored)
        return refuse(neverTrimmedText(model), core::DownloadResult::ChipFailed);
    modern_.userHz = request_.clockHz ? *request_.clockHz : *stored;
    if (const QString range = clockRefusal(model, modern_.userHz); !range.isEmpty())
        return refuse(range, core::DownloadResult::ChipFailed);
    return running_;
}

void Stc89Engine::startTrimming() {
    logStage(QStringLiteral("正在调整 IRC 频率 %1 。。。").arg(megahertzText(modern_.userHz)));
    modern_.rounds = 0;
    modern_.profile = trim::dividedProfile(modern_.model->series);
    if (!modern_.profile)
        sendTrimRound(trim::stc15FirstRound(),
                      [this](const auto& measured) { stc15FirstRoundMeasured(measured); });
    else
        sendTrimRound(modern_.profile->firstRound(),
                      [this](const auto& measured) { stc8FirstRoundMeasured(measured); });
}

void Stc89Engine::sendTrimRound(const QList<stc::modern::TrimPoint>& points,
                                std::function<void(const QList<stc::trim::Measured>&)> then) {
    stage_ = Stage::Trim;
    ++modern_.rounds;
    modern_.roundPoints = points;
    await(
        kTrimAnswerTicks, QStringLiteral("调整 IRC 频率超时 ！"),
        [this, then] {
            const QList<std::uint16_t> counts =
                modern::trimCounts(payload(), int(modern_.roundPoints.size()));
            if (counts.isEmpty()) {
                fail(QStringLiteral("调整 IRC 频率失败：芯片的应答不完整 ！"),
                     core::DownloadResult::ChipFailed);
                return;
            }
            QList<trim::Measured> measured;
            for (qsizetype i = 0; i < counts.size(); ++i)
                measured << trim::Measured{modern_.roundPoints[i], double(counts[i])};
            reporter_->traceLine(QStringLiteral("第 %1 轮测量：%2")
                                     .arg(modern_.rounds)
                                     .arg(stc::toHexText(payload())));
            then(measured);
        },
        modern::kTrimCommand);
    transport_->write(modern::trimFrame(points));
    // The chip measures one pulse for each setting; more follow until its answer begins.
    transport_->write(QByteArray(points.size(), kPulse));
    pulseTimer_.start();
}

void Stc89Engine::sendPulse() {
    if (!running_ || stage_ != Stage::Trim || !awaiting_ || !received_.isEmpty()) {
        pulseTimer_.stop();
        return;
    }
    transport_->write(QByteArray(1, kPulse));
}

void Stc89Engine::stc15FirstRoundMeasured(const QList<stc::trim::Measured>& measured) {
    const double userTarget = modern::countFor(modern_.userHz, handshakeBaud_);
    const double programmingTarget = modern::countFor(modern::kStc15ProgrammingHz, handshakeBaud_);
    const auto user = trim::estimate(measured, userTarget);
    const auto programming = trim::estimate(measured, programmingTarget);
    if (!user || !programming) {
        fail(QStringLiteral("芯片的 RC 振荡器达不到 %1 ！")
                 .arg(megahertzText(user ? modern::kStc15ProgrammingHz : modern_.userHz)),
             core::DownloadResult::ChipFailed);
        return;
    }
    modern_.userEstimate = *user;
    modern_.programmingEstimate = *programming;
    stc15FineRound();
}

void Stc89Engine::stc15FineRound() {
    // Six trims around each estimate in one round: the user's first, the programming
    // clock's after.
    const QList<modern::TrimPoint> points =
        trim::stc15Around(modern_.userEstimate) + trim::stc15Around(modern_.programmingEstimate);
    sendTrimRound(points, [this](const QList<trim::Measured>& measured) {
        const double userTarget = modern::countFor(modern_.userHz, handshakeBaud_);
        const double programmingTarget =
            modern::countFor(modern::kStc15ProgrammingHz, handshakeBaud_);
        const trim::Choice user = trim::nearest(measured.mid(0, 6), userTarget);
        const trim::Choice programming = trim::nearest(measured.mid(6, 6), programmingTarget);
        modern_.user = user.best;
        modern_.programming = programming.best;
        if ((!user.inside || !programming.inside) && modern_.rounds < kMostTrimRounds) {
            // The nearest lies at the edge of the round: look beyond it.
            if (!user.inside)
                modern_.userEstimate = {double(user.best.point.trim), user.best.point.range};
            if (!programming.inside)
                modern_.programmingEstimate = {double(programming.best.point.trim),
                                               programming.best.point.range};
            stc15FineRound();
            return;
        }
        modern_.divider = 1;
        modern_.reachedHz = modern::hertzFor(modern_.user.count, handshakeBaud_);
        trimmed();
    });
}

void Stc89Engine::stc8FirstRoundMeasured(const QList<stc::trim::Measured>& measured) {
    // The STC8G/STC8H's first round measures each range at its lowest and highest trim: the
    // range that brackets divider x target (the least divider, the range that puts the trim
    // nearest its middle) is taken and the trim interpolated linearly between its two
    // counts, as the STC8's.
    const double userCount =
        modern::countFor(modern_.userHz, handshakeBaud_, modern_.profile->pulseBitTimes);
    modern_.divider = trim::stc8Divider(measured, userCount);
    const auto estimate =
        modern_.divider ? trim::estimate(measured, userCount * modern_.divider) : std::nullopt;
    if (!estimate) {
        fail(QStringLiteral("芯片的 RC 振荡器达不到 %1 ！").arg(megahertzText(modern_.userHz)),
             core::DownloadResult::ChipFailed);
        return;
    }
    modern_.userEstimate = *estimate;
    stc8FineRound();
}

void Stc89Engine::stc8FineRound() {
    sendTrimRound(
        modern_.profile->around(modern_.userEstimate),
        [this](const QList<trim::Measured>& measured) {
            const int bits = modern_.profile->pulseBitTimes;
            const double target =
                modern::countFor(modern_.userHz, handshakeBaud_, bits) * modern_.divider;
            const trim::Choice user = trim::nearest(measured, target);
            modern_.user = user.best;
            if (!user.inside && modern_.rounds < kMostTrimRounds) {
                // The nearest lies at the edge of the round: look beyond it, in its
                // range (the STC8's rounds cover all four fine ranges anyway).
                const trim::Estimate edge{double(user.best.point.trim), user.best.point.range};
                modern_.userEstimate =
                    modern_.profile->followsSlopeBeyondEdge
                        ? trim::beyondEdge(measured, user.best, target).value_or(edge)
                        : edge;
                stc8FineRound();
                return;
            }
            modern_.reachedHz =
                modern::hertzFor(modern_.user.count, handshakeBaud_, bits) / modern_.divider;
            trimmed();
        });
}

void Stc89Engine::trimmed() {
    const double error = (modern_.reachedHz - modern_.userHz) / modern_.userHz;
    const QString reached = QStringLiteral("IRC 频率：%1（要求 %2，误差 %3）")
                                .arg(megahertzText(modern_.reachedHz),
                                     megahertzText(modern_.userHz), percentText(error));
    reporter_->logLine(reached);
    if (std::fabs(error) > kMostClockError) {
        fail(QStringLiteral("无法把 IRC 频率调到 %1 的 ±0.5% 以内 ！")
                 .arg(megahertzText(modern_.userHz)),
             core::DownloadResult::ChipFailed);
        return;
    }
    reportClock(modern_.userHz);
    const double programmingHz = modern_.model->series == StcSeries::Stc15
                                     ? modern::hertzFor(modern_.programming.count, handshakeBaud_)
                                     : modern::kStc8ProgrammingHz;
    if (!chooseModernTransferRate(programmingHz)) return;
    sendModernRate();
}

std::optional<stc::modern::Divisor> Stc89Engine::chooseTransferRate(
    const std::function<stc::modern::Divisor(std::uint32_t)>& divisorAt) {
    // A rate the user named is used as it is, or not at all; otherwise the fastest the
    // chip's clock allows up to the user's ceiling.
    const std::uint32_t baud =
        request_.baudNamed ? request_.baud : modern::fastestUsableRate(request_.baud, divisorAt);
    const modern::Divisor divisor = divisorAt(baud);
    if (!modern::rateUsable(divisor)) {
        fail(rateRefusal(baud, divisor), core::DownloadResult::ChipFailed);
        return std::nullopt;
    }
    transferBaud_ = baud;
    return divisor;
}

bool Stc89Engine::chooseModernTransferRate(double programmingHz) {
    const bool stc15 = modern_.model->series == StcSeries::Stc15;
    const bool softUart = stc15 && modern::stc15SoftUart(modern_.status);
    const int clocksPerBit = softUart ? 1 : 4;
    const auto chosen = chooseTransferRate(
        [&](std::uint32_t rate) { return modern::divisorFor(programmingHz, rate, clocksPerBit); });
    if (!chosen) return false;
    const modern::Divisor divisor = *chosen;
    const std::uint8_t wait = modern_.profile && modern_.profile->fixedIapWait
                                  ? *modern_.profile->fixedIapWait
                                  : modern::iapWait(programmingHz);
    const modern::TrimPoint user = modern_.user.point;
    if (!stc15)
        modern_.rateFrame = modern::stc8RateFrame(divisor, user, wait);
    else if (softUart)
        modern_.rateFrame =
            modern::stc15SoftRateFrame(modern_.programming.point, divisor,
                                       std::uint16_t(programmingHz * 1.5 / transferBaud_), wait);
    else
        modern_.rateFrame = modern::stc15RateFrame(modern_.programming.point, divisor, user, wait);
    return true;
}

void Stc89Engine::sendModernRate() {
    stage_ = Stage::Rate;
    logStage(QStringLiteral("正在调整波特率到 %1 。。。").arg(transferBaud_));
    // The chip answers at the handshake rate and changes its own at once: so does the host.
    await(
        kRateAnswerTicks, QStringLiteral("调整波特率超时 ！"),
        [this] {
            if (!changeRate(transferBaud_)) return;
            reporter_->logLine(QStringLiteral("调整波特率完成 ！"));
            sendModernPing();
        },
        modern::kRateCommand);
    transport_->write(modern_.rateFrame);
}

void Stc89Engine::sendModernPing() {
    stage_ = Stage::Ping;
    await(kPingAnswerTicks, QStringLiteral("写控制信息超时 ！"), [this] {
        const QByteArray answer = payload();
        const std::uint8_t command = answer.isEmpty() ? 0 : std::uint8_t(answer[0]);
        if (command == modern::kLockedAnswer) {
            fail(QStringLiteral("芯片已加密，引导程序拒绝下载 ！"),
                 core::DownloadResult::ChipFailed);
            return;
        }
        if (command != modern::kPingCommand) {
            fail(QStringLiteral("写控制信息超时 ！"), core::DownloadResult::ChipFailed);
            return;
        }
        logStage(QStringLiteral("正在擦除芯片 。。。"));
        sendModernErase();
    });
    transport_->write(modern::pingFrame(modern_.status.marked()));
}

void Stc89Engine::sendModernErase() {
    stage_ = Stage::Erase;
    const bool stc12 = modern_.model->series == StcSeries::Stc12;
    await(
        kEraseAnswerTicks, QStringLiteral("擦除芯片超时 ！"),
        [this] {
            const QByteArray answer = payload();
            reporter_->logLine(QStringLiteral("擦除芯片完成 ！"));
            if (answer.size() > 1)
                reporter_->traceLine(
                    QStringLiteral("芯片 ID: %1").arg(stc::toHexText(answer.mid(1))));
            logStage(QStringLiteral("正在上载数据 。。。"));
            block_ = 0;
            sendModernBlock();
        },
        stc12 ? stc::stc12::kEraseAnswer : modern::kEraseCommand);
    if (stc12) {
        const modern::Block& last = modern_.blocks.back();
        transport_->write(stc::stc12::eraseFrame(modern_.model->codeBytes,
                                                 std::uint32_t(last.address + last.data.size())));
        return;
    }
    transport_->write(modern::eraseFrame(!modern_.eeprom.isEmpty(), modern_.status.marked()));
}

void Stc89Engine::sendModernBlock() {
    stage_ = Stage::Upload;
    const int count = int(modern_.blocks.size());
    const modern::Block& block = modern_.blocks[block_];
    const bool stc12 = modern_.model->series == StcSeries::Stc12;
    await(
        kBlockAnswerTicks, QStringLiteral("上载数据超时 ！"),
        [this, count, stc12] {
            const QByteArray answer = payload();
            // The STC12 answers with the sum of the block's data, the others with 54.
            const bool accepted =
                stc12 ? stc::stc12::blockAccepted(answer, modern_.blocks[block_].data)
                      : answer.size() >= 2 && std::uint8_t(answer[1]) == modern::kAcceptedByte;
            if (!accepted) {
                fail(QStringLiteral("上载数据失败：芯片未确认地址 %1 的数据块 ！")
                         .arg(QString::number(modern_.blocks[block_].address, 16)
                                  .toUpper()
                                  .rightJustified(4, QLatin1Char('0'))),
                     core::DownloadResult::ChipFailed);
                return;
            }
            reporter_->progress(int(std::nearbyint((block_ + 1) * 100.0 / count)));
            if (++block_ < count) {
                sendModernBlock();
                return;
            }
            if (request_.verify)
                logStage(QStringLiteral(
                    "这种芯片的引导程序没有读出命令，无法校验；已逐块检查芯片的应答。"));
            if (stc12 || modern_.status.marked())
                sendModernFinish();
            else
                sendModernOption();
        },
        stc12 ? stc::stc12::kBlockAnswer : modern::kBlockCommand);
    reporter_->blockStatus(
        QStringLiteral("写入地址 %1").arg(block.address, 4, 16, QLatin1Char('0')).toUpper());
    transport_->write(stc12
                          ? stc::stc12::blockFrame(block.address, block.data)
                          : modern::blockFrame(block.address, block.data, modern_.status.marked()));
}

void Stc89Engine::sendModernFinish() {
    stage_ = Stage::Finish;
    const bool stc12 = modern_.model->series == StcSeries::Stc12;
    await(
        kFinishAnswerTicks, QStringLiteral("发送结束标志超时 ！"), [this] { sendModernOption(); },
        stc12 ? stc::stc12::kFinishAnswer : modern::kFinishCommand);
    transport_->write(stc12 ? stc::stc12::finishFrame(modern_.status.magic)
                            : modern::finishFrame());
}

void Stc89Engine::sendModernOption() {
    stage_ = Stage::Option;
    const StcSeries series = modern_.model->series;
    const QString clockName =
        series == StcSeries::Stc12 ? QStringLiteral("时钟频率") : QStringLiteral("IRC 频率");
    logStage(QStringLiteral("正在写入选项（%1 %2）。。。")
                 .arg(clockName, megahertzText(modern_.reachedHz)));
    await(
        kOptionAnswerTicks, QStringLiteral("设置选项超时 ！"),
        [this] {
            reporter_->logLine(QStringLiteral("设置选项完成 ！"));
            sendModernLeave();
        },
        series == StcSeries::Stc12 ? stc::stc12::kOptionAnswer : modern::kOptionCommand);
    if (series == StcSeries::Stc12) {
        transport_->write(stc::stc12::optionFrame(modern_.status, modern_.reachedHz));
        return;
    }
    const QByteArray block =
        series == StcSeries::Stc15
            ? modern::stc15OptionBlock(modern_.status, modern_.reachedHz, modern_.user.point)
            : modern::stc8OptionBlock(modern_.status, modern_.reachedHz, modern_.user.point,
                                      modern_.divider);
    transport_->write(modern::optionFrame(block, modern_.status.marked()));
}

void Stc89Engine::sendModernLeave() {
    stage_ = Stage::Ending;
    // The loader starts the new program without answering; the frame must be on the line
    // before the port closes.
    sendAndLetItLeave(modern::leaveFrame(modern_.model->series), [this] { programmed(); });
}

} // namespace stc89
