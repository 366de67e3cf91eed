/*
 * Drives the classic STC89 download from the status frame to the end frame, one step per chip
 * answer. begin checks the chip, crystal, image size and rate, and refuses before anything is
 * erased. It then keeps the crystal's transfer rate, its two baud frames and the chip's erase
 * frame, cuts the image into blocks and starts the chain. Each send method sets step_, registers
 * through await a tick budget, a time-out text and the continuation for the answer, and then
 * writes its frame. That continuation calls the next send, so the steps run strictly in order.
 */
#include "stc89_classic_session.h"

#include "stc_engine.h"
#include "stc_image.h"
#include "stc_protocol.h"
#include "transport.h"

namespace stc {

namespace {

// Waits for each answer, in ticks of the time-out count.
constexpr int kBaudAnswerTicks = 6;
constexpr int kControlAnswerTicks = 6;
constexpr int kEraseAnswerTicks = 12;
constexpr int kBlockAnswerTicks = 10;
constexpr int kOptionAnswerTicks = 10;
// The control frame goes out this many times in all, each after the answer to the one before.
constexpr int kControlRepeats = 5;

const QString kUnsupportedChipBox =
    QStringLiteral("当前版本支持 MCU: 89C51RC/89C52RC/89C55RD+/89C516RD+ ！");
const QString kUnsupportedCrystalBox =
    QStringLiteral("当前版本支持 Oscillator: 11.0592/12.00/18.432/22.1184/24.00/36.864 ！");

} // namespace

QByteArray Stc89ClassicSession::payloadOf(const QByteArray& answer) const {
    return answerPayload(answer);
}

bool Stc89ClassicSession::acceptable(const QByteArray&) const {
    // This loader's answers are taken as they come, checksum unread.
    return true;
}

void Stc89ClassicSession::sendHexText(const QString& text) {
    line().write(fromHexText(text));
}

void Stc89ClassicSession::begin(const QByteArray& statusFrame) {
    const QString version = versionText(firmwareVersion(statusFrame));
    reporter().logLine(kConnectedText + version);
    if (request().imagePatch) {
        // Nothing is erased: a serial number this download cannot place is no reason to
        // touch the chip.
        fail(QStringLiteral("STC89 的下载还不能写入序列号 (--serial)"),
             core::DownloadResult::FileError);
        return;
    }
    // Chip and crystal; the last matching row wins. Boot loaders whose status frame the
    // crystal signatures do not cover still report the clock count they measured.
    const int model = identifyChip(toHexText(statusFrame));
    // Index 0 from either lookup means no table row matched, which the two checks below refuse.
    const int crystalIndex = statusCrystal(statusFrame, kHandshakeBaud);
    // The chip is reported whenever its row exists, so an unsupported crystal still shows which
    // chip answered.
    if (const Chip* chip = chipByIndex(model))
        reporter().identified({chip->signature, chip->name, version});
    if (model == 0) {
        refuseChip(QStringLiteral("未支持的 MCU ！"), kUnsupportedChipBox);
        return;
    }
    if (crystalIndex == 0) {
        refuseChip(QStringLiteral("未支持的 Oscillator ！"), kUnsupportedCrystalBox);
        return;
    }
    if (!running()) return; // cancelled meanwhile
    const Chip& chip = *chipByIndex(model);
    if (refuseIfNotChosen(chip.name, nullptr)) return;
    const Crystal& crystal = *crystalByIndex(crystalIndex);
    reporter().logLine(chip.name + crystal.text);
    // Checked against the chip row's flash size before any frame is sent, so a refused image
    // leaves the chip untouched.
    if (image().size() > chip.flashBytes) {
        fail(tooLargeText(std::size_t(image().size()), chip.name, std::size_t(chip.flashBytes)),
             core::DownloadResult::FileError);
        return;
    }
    // The transfer rate is the crystal's; a line that cannot go as fast is not asked to.
    if (crystal.transferBaud > request().baud) {
        fail(QStringLiteral("该晶振的传输波特率为 %1，高于允许的 %2 ！")
                 .arg(crystal.transferBaud)
                 .arg(request().baud),
             core::DownloadResult::ChipFailed);
        return;
    }
    // These are kept in members because the later steps run from callbacks, after begin has
    // returned.
    transferBaud_ = crystal.transferBaud;
    baudFrame1_ = crystal.baudFrame1;
    baudFrame2_ = crystal.baudFrame2;
    eraseFrame_ = chip.eraseFrame;
    blocks_ = makeStcBlocks(image());
    sendBaudFrame1();
}

void Stc89ClassicSession::sendBaudFrame1() {
    step_ = Step::Baud1;
    // Still at 1200 baud; the chip answers at the transfer rate.
    sendAndLetItLeave(fromHexText(baudFrame1_), [this] {
        // If the rate switch fails, the chain stops here and no wait is registered.
        if (!changeRate(transferBaud_)) return;
        await(kBaudAnswerTicks, QStringLiteral("调整波特率一超时 ！"), [this] {
            reporter().logLine(QStringLiteral("调整波特率一完成 ！"));
            logStage(QStringLiteral("第二次调整波特率 。。。"));
            sendBaudFrame2();
        });
    });
}

void Stc89ClassicSession::sendBaudFrame2() {
    step_ = Step::Baud2;
    // The second baud frame is sent at the handshake rate like the first, so the line goes back to
    // it and settles before writing.
    if (!changeRate(kHandshakeBaud)) return;
    afterPause(timing().settleMs, [this] {
        sendAndLetItLeave(fromHexText(baudFrame2_), [this] {
            if (!changeRate(transferBaud_)) return;
            await(kBaudAnswerTicks, QStringLiteral("调整波特率二超时 ！"), [this] {
                reporter().logLine(QStringLiteral("调整波特率二完成 ！"));
                logStage(QStringLiteral("正在发送控制信息 。。。"));
                controlSent_ = 0;
                sendControl();
            });
        });
    });
}

void Stc89ClassicSession::sendControl() {
    step_ = Step::Control;
    await(kControlAnswerTicks, QStringLiteral("写控制信息超时 ！"), [this] {
        // Traced from controlSent_ = 0: answers 1 to 4 raise the count to 1..4 and resend; the
        // fifth answer makes it 5, which is not below 5, so erase follows after five frames.
        if (++controlSent_ < kControlRepeats) {
            sendControl();
            return;
        }
        reporter().logLine(QStringLiteral("发送控制信息完成 ！"));
        logStage(QStringLiteral("正在擦除芯片 。。。"));
        sendErase();
    });
    sendHexText(kControlFrame);
}

void Stc89ClassicSession::sendErase() {
    step_ = Step::Erase;
    await(kEraseAnswerTicks, QStringLiteral("擦除芯片超时 ！"), [this] {
        // An answer that arrives but is not a positive erase answer ends the download; only a
        // missing answer gives the time-out.
        if (!isPositiveEraseAnswer(payload())) {
            fail(QStringLiteral("擦除芯片失败 ！"), core::DownloadResult::ChipFailed);
            return;
        }
        reporter().logLine(QStringLiteral("擦除芯片完成 ！"));
        logStage(QStringLiteral("正在上载数据 。。。"));
        block_ = 0;
        sendBlock();
    });
    sendHexText(eraseFrame_);
}

void Stc89ClassicSession::sendBlock() {
    step_ = Step::Upload;
    const int count = int(blocks_.size());
    await(kBlockAnswerTicks, QStringLiteral("上载数据超时 ！"), [this, count] {
        // The answer is judged against the block just sent, because block_ is not advanced until
        // it passes.
        if (!isPositiveBlockAnswer(payload(), blocks_[block_])) {
            // The refused offset is the block's start, e.g. block 3 reports 3 × kBlockSize.
            fail(blockRefusedText(block_ * kBlockSize), core::DownloadResult::ChipFailed);
            return;
        }
        // With 4 blocks, the answers to blocks 0 to 2 each send the next block, and the answer to
        // block 3 moves on to the option frame.
        if (++block_ < count) {
            sendBlock();
            return;
        }
        // No read-back is done here; a requested verify only logs a stage line.
        if (request().verify) logStage(kStc89NoReadBack);
        sendOption();
    });
    sendHexText(dataBlockFrame(block_, blocks_[block_]));
    // Blocks sent, in percent, before the answer is awaited.
    reporter().progress(percentOf(block_ + 1, count));
}

void Stc89ClassicSession::sendOption() {
    step_ = Step::Option;
    const bool sixT = request().doubleSpeed;
    logStage(sixT ? QStringLiteral("设置为双倍速 ！") : QStringLiteral("设置为单倍速 ！"));
    await(kOptionAnswerTicks, QStringLiteral("设置选项超时 ！"), [this, sixT] {
        if (!isPositiveOptionAnswer(payload())) {
            fail(QStringLiteral("设置选项失败 ！"), core::DownloadResult::ChipFailed);
            return;
        }
        reporter().logLine(sixT ? QStringLiteral("设置为双倍速完成 ！")
                                : QStringLiteral("设置为单倍速完成 ！"));
        sendFinal();
    });
    // The request's doubleSpeed flag selects which of the two fixed option frames goes out.
    sendHexText(sixT ? kOptionDoubleSpeedFrame : kOptionSingleSpeedFrame);
}

void Stc89ClassicSession::sendFinal() {
    step_ = Step::Final;
    // The final frame's answer is only awaited, not checked. It reuses the option step's tick
    // budget and time-out text.
    await(kOptionAnswerTicks, QStringLiteral("设置选项超时 ！"), [this] {
        reporter().logLine(QStringLiteral("发送结束标志 ！"));
        sendEnd();
    });
    sendHexText(kFinalFrame);
}

void Stc89ClassicSession::sendEnd() {
    step_ = Step::Ending;
    // No answer comes to the end frame; it must be on the line before the port closes.
    sendAndLetItLeave(fromHexText(kEndFrame), [this] { programmed(); });
}

} // namespace stc
