/*
 * Runs the download for STC loaders whose status frame names a model by its magic, and refuses
 * those whose magic is unknown. begin reads the status frame, announces the chip and runs its
 * refusals (choice, image size, EEPROM, clock, rate) before the handshake that each subclass
 * supplies, which leads on to sendErase. From there a chain of awaited answers walks the erase,
 * each block in turn, an optional finish frame, the options and the leaving frame, each handler
 * sending the next frame. The frames and the answers expected come from the subclass's virtuals,
 * while step_ and block_ record where the chain stands.
 */
#include "stc_model_session.h"

#include "stc89_v7_protocol.h"
#include "stc_engine.h"
#include "stc_image.h"
#include "stc_protocol.h"
#include "stc_refusals.h"
#include "transport.h"

namespace stc {

namespace {

// Waits for each answer, counted in the engine's ticks; the erase is given three times as long as
// any later step.
constexpr int kEraseAnswerTicks = 12;
constexpr int kBlockAnswerTicks = 4;
constexpr int kFinishAnswerTicks = 4;
constexpr int kOptionAnswerTicks = 4;

// Whole kilobytes when the size divides evenly, bytes otherwise: 8192 gives "8 KB", 512 gives "512
// Byte".
QString sizeText(std::uint32_t bytes) {
    return bytes % 1024 == 0 ? QStringLiteral("%1 KB").arg(bytes / 1024)
                             : QStringLiteral("%1 Byte").arg(bytes);
}

// Four upper-case hex digits, zero-padded: 0xABC gives "0ABC".
QString magicText(std::uint16_t magic) {
    return QStringLiteral("%1").arg(magic, 4, 16, QLatin1Char('0')).toUpper();
}

// Connected: the version logged and the chip identified by its magic, with the model's
// name when it is known.
const devices::StcModel* announce(core::DownloadReporter& reporter, const stc15::Status& status) {
    // Returns null for a magic no model has, leaving each caller to decide what that means; the
    // chip is reported either way.
    const QString version = status.versionText();
    reporter.logLine(kConnectedText + version);
    const devices::StcModel* model = devices::stcModelByMagic(status.magic);
    reporter.identified(
        {magicText(status.magic), model ? QString::fromLatin1(model->name) : QString(), version});
    return model;
}

} // namespace

// The answers of these loaders are framed as the v7 loader frames them, so its payload reading and
// checksum serve here.
QByteArray StcModelSession::payloadOf(const QByteArray& answer) const {
    return v7::payloadOf(answer);
}

bool StcModelSession::acceptable(const QByteArray& answer) const {
    return v7::checksumOk(answer);
}

// Every refusal comes before the parity switch and the handshake, so a refused run leaves the chip
// untouched; each failing check calls fail and returns.
void StcModelSession::begin(const QByteArray& statusFrame) {
    const auto status = stc15::readStatus(statusFrame);
    if (!status) return; // the choice of session saw its shape
    status_ = *status;
    model_ = announce(reporter(), status_);
    if (!model_) return; // the choice of session knew the model
    const devices::StcModel& model = *model_;
    series_ = &devices::stcSeriesProfile(model.series);
    const QString name = QString::fromLatin1(model.name);
    if (refuseIfNotChosen(name, model_)) return;
    reporter().logLine(QStringLiteral("%1 (%2, magic %3)：Flash %4，EEPROM %5")
                           .arg(name, devices::stcSeriesName(model.series),
                                magicText(status_.magic), sizeText(model.codeBytes),
                                sizeText(model.eepromBytes)));
    if (!loaderAccepts()) return;
    patched_ = image();
    if (request().imagePatch && !layPatch()) return;
    // The patched image, not the file's, is measured against the model's flash; widening to 64
    // bits keeps the signed size out of an unsigned comparison.
    if (std::uint64_t(patched_.size()) > model.codeBytes) {
        fail(tooLargeText(std::size_t(patched_.size()), name, model.codeBytes),
             core::DownloadResult::FileError);
        return;
    }
    if (const QString refusal = eepromRefusal(model, eeprom().size()); !refusal.isEmpty()) {
        fail(refusal, core::DownloadResult::FileError);
        return;
    }
    // Both a failed clock preparation and a run no longer running end begin here.
    if (!prepareClock() || !running()) return;
    // Everything after the status frame goes with even parity, both ways.
    if (!switchToEvenParity()) return;
    // Loaders that time their port by software take their own, separate block size from the series
    // profile.
    const std::uint32_t blockBytes = softUart() ? series_->softUartBlockBytes : series_->blockBytes;
    blocks_ = stc15::makeBlocks(patched_, eeprom(), model, int(blockBytes));
    startHandshake();
}

// The patch works on a byte vector laid in from offset 0; on failure its reason and result go to
// fail and patched_ keeps the unpatched image.
bool StcModelSession::layPatch() {
    std::vector<std::uint8_t> bytes(patched_.begin(), patched_.end());
    QString why;
    if (const auto failed = core::layRequestPatch(request(), bytes, 0, reporter(), &why)) {
        fail(why, *failed);
        return false;
    }
    patched_ = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return true;
}

bool StcModelSession::softUart() const {
    return stc15::stc15SoftUart(status_);
}

// Dereferences model_, so it belongs after begin has found the model.
void StcModelSession::reportClock(std::optional<double> requestedHz) {
    core::ChipIdentity identity{magicText(status_.magic), QString::fromLatin1(model_->name),
                                status_.versionText()};
    identity.requestedClockHz = requestedHz;
    identity.reachedClockHz = reachedHz_;
    reporter().identified(identity);
}

// Unnamed rates: with a ceiling of 115200, the table is tried from 115200 downward and the first
// within stc15::kMostRateError wins; when none does, the slowest rate is tried and may still be
// refused below.
std::optional<Divisor>
StcModelSession::chooseTransferRate(const std::function<Divisor(std::uint32_t)>& divisorAt) {
    // A rate the user named is used as it is, or not at all; otherwise the fastest the
    // chip's clock allows up to the user's ceiling.
    const std::uint32_t baud =
        request().baudNamed ? request().baud
                            : fastestUsableRate(request().baud, divisorAt, stc15::kMostRateError)
                                  .value_or(slowestTransferRate());
    const Divisor divisor = divisorAt(baud);
    if (!rateUsable(divisor, stc15::kMostRateError)) {
        fail(rateRefusal(baud, divisor), core::DownloadResult::ChipFailed);
        return std::nullopt;
    }
    transferBaud_ = baud;
    return divisor;
}

void StcModelSession::sendErase() {
    step_ = Step::Erase;
    // The wait is set up before the frame is written, so the handler is in place when the answer
    // comes.
    await(
        kEraseAnswerTicks, QStringLiteral("擦除芯片超时 ！"),
        [this] {
            const QByteArray answer = payload();
            reporter().logLine(QStringLiteral("擦除芯片完成 ！"));
            // Bytes after the first are traced as the chip ID, only when the answer has any.
            if (answer.size() > 1)
                reporter().traceLine(QStringLiteral("芯片 ID: %1").arg(toHexText(answer.mid(1))));
            logStage(QStringLiteral("正在上载数据 。。。"));
            block_ = 0;
            sendBlock();
        },
        eraseAnswer());
    line().write(eraseFrame());
}

void StcModelSession::sendBlock() {
    step_ = Step::Upload;
    const int count = int(blocks_.size());
    const stc15::Block& block = blocks_[block_];
    await(
        kBlockAnswerTicks, QStringLiteral("上载数据超时 ！"),
        [this, count] {
            if (!blockAccepted(payload(), blocks_[block_])) {
                fail(blockRefusedText(blocks_[block_].address), core::DownloadResult::ChipFailed);
                return;
            }
            reporter().progress(percentOf(block_ + 1, count));
            if (++block_ < count) {
                sendBlock();
                return;
            }
            // With no read command, a requested verify is answered by a log line only; the
            // per-block sum checks stand in for it.
            if (request().verify)
                logStage(QStringLiteral(
                    "这种芯片的引导程序没有读出命令，无法校验；已逐块检查芯片的应答。"));
            // Whether a finish frame comes between the last block and the options is the
            // subclass's choice.
            if (finishesBlocks())
                sendFinish();
            else
                sendOption();
        },
        blockAnswer());
    // The address as four upper-case hex digits: 0x0180 gives "0180".
    reporter().blockStatus(
        QStringLiteral("写入地址 %1").arg(block.address, 4, 16, QLatin1Char('0')).toUpper());
    line().write(blockFrame(block));
}

void StcModelSession::sendFinish() {
    step_ = Step::Finish;
    await(
        kFinishAnswerTicks, QStringLiteral("发送结束标志超时 ！"), [this] { sendOption(); },
        finishAnswer());
    line().write(finishFrame());
}

void StcModelSession::sendOption() {
    step_ = Step::Option;
    logStage(
        QStringLiteral("正在写入选项（%1 %2）。。。").arg(clockName(), megahertzText(reachedHz_)));
    await(
        kOptionAnswerTicks, QStringLiteral("设置选项超时 ！"),
        [this] {
            reporter().logLine(QStringLiteral("设置选项完成 ！"));
            sendLeave();
        },
        optionAnswer());
    line().write(optionFrame());
}

void StcModelSession::sendLeave() {
    step_ = Step::Leaving;
    // The loader starts the new program without answering; the frame must be on the line
    // before the port closes.
    sendAndLetItLeave(stc15::leaveFrame(model_->series), [this] { programmed(); });
}

// Announces the chip, then fails before any frame is written.
void UnknownModelSession::begin(const QByteArray& statusFrame) {
    const auto status = stc15::readStatus(statusFrame);
    if (!status) return; // the choice of session saw its shape
    announce(reporter(), *status);
    fail(
        QStringLiteral("未知的芯片型号（magic %1），未做任何改动 ！").arg(magicText(status->magic)),
        core::DownloadResult::ChipFailed);
}

QByteArray UnknownModelSession::payloadOf(const QByteArray& answer) const {
    return v7::payloadOf(answer);
}

bool UnknownModelSession::acceptable(const QByteArray& answer) const {
    return v7::checksumOk(answer);
}

} // namespace stc
