// One handler per step of the STM32 download: each judges the answer its step waits for and
// sends what comes next. The commands and their answers are those of ST application note
// AN3155 (USART protocol used in the STM32 bootloader): Get (0x00), Get ID (0x02), Read
// Memory (0x11), Go (0x21), Write Memory (0x31), Erase (0x43), Extended Erase (0x44) and
// Readout Unprotect (0x92).

#include "stm32_clones.h"
#include "stm32_engine.h"
#include "stm32_text.h"

#include <algorithm>
#include <iterator>

namespace stm32 {

namespace {

// A chip reset by Readout Unprotect starts its loader again; give it this long before the
// sync byte.
constexpr int kRestartAfterUnprotectMs = 300;

} // namespace

void Stm32Engine::handle(const std::uint8_t* b, int count) {
    struct Row {
        Step step;
        StepHandler handler;
    };
    // In the order of Step, one row each.
    static constexpr Row kSteps[] = {
        {Step::Sync, &Stm32Engine::syncAnswered},
        {Step::Get, &Stm32Engine::getAnswered},
        {Step::GetId, &Stm32Engine::getIdAnswered},
        {Step::ReadCommand, &Stm32Engine::sizeReadCommandAnswered},
        {Step::ReadAddress, &Stm32Engine::sizeReadAddressAnswered},
        {Step::FlashSize, &Stm32Engine::sizeWordAnswered},
        {Step::EraseCommand, &Stm32Engine::eraseCommandAnswered},
        {Step::Erased, &Stm32Engine::eraseOrBlockAnswered},
        {Step::WriteCommand, &Stm32Engine::writeCommandAnswered},
        {Step::WriteAddress, &Stm32Engine::writeAddressAnswered},
        {Step::LastBlock, &Stm32Engine::lastBlockAnswered},
        {Step::VerifyCommand, &Stm32Engine::readCommandAnswered},
        {Step::VerifyAddress, &Stm32Engine::readAddressAnswered},
        {Step::VerifyData, &Stm32Engine::readDataAnswered},
        {Step::UnprotectCommand, &Stm32Engine::unprotectCommandAnswered},
        {Step::Unprotected, &Stm32Engine::unprotectDone},
        {Step::GoCommand, &Stm32Engine::goCommandAnswered},
        {Step::GoAddress, &Stm32Engine::goAddressAnswered},
        {Step::UidCommand, &Stm32Engine::uidCommandAnswered},
        {Step::UidAddress, &Stm32Engine::uidAddressAnswered},
        {Step::UidData, &Stm32Engine::uidDataAnswered},
    };
    static_assert(std::size(kSteps) == std::size_t(Step::UidData));
    static_assert([] {
        for (std::size_t i = 0; i < std::size(kSteps); ++i)
            if (std::size_t(kSteps[i].step) != i + 1) return false;
        return true;
    }());
    const auto index = std::size_t(step_) - 1;
    if (index < std::size(kSteps)) (this->*kSteps[index].handler)(b, count);
}

void Stm32Engine::syncAnswered(const std::uint8_t* b, int count) {
    syncRepeat_.stop();
    if (b[0] == kNack && count == 1) {
        // The loader was synchronised already (BOOT0 held, no reset since the last run): it
        // took the sync bytes as a command and refused them. It listens for commands now.
        resetQuietCount();
        const QString already = QStringLiteral("芯片已处于同步状态（同步字节得到 NACK），继续");
        reporter_->status(already);
        reporter_->logLine(already);
        send(commandFrame(kCmdGet));
        step_ = Step::Get;
        return;
    }
    if (b[0] == kAck || b[0] == 0x00 || (count > 1 && b[1] == kAck)) {
        // The loader answered the sync: the chip is there.
        session_.connected();
        resetQuietCount();
        reporter_->status(QStringLiteral("已成功连接"));
        reporter_->logLine(QStringLiteral("已成功连接"));
        send(commandFrame(kCmdGet));
        step_ = Step::Get;
    } else {
        reporter_->status(QStringLiteral("无法和设备通讯，请重新复位"));
    }
}

void Stm32Engine::getAnswered(const std::uint8_t* b, int count) {
    // ACK, N, the version and N command codes, ACK; Get itself (0x00) comes first.
    if (b[0] == kAck && count >= b[1] + 4 && b[3] == 0x00 && b[b[1] + 3] == kAck) {
        resetQuietCount();
        const std::uint8_t* commands = b + 3;
        const std::uint8_t* end = commands + b[1];
        const auto lists = [&](std::uint8_t code) { return std::find(commands, end, code) != end; };
        eraseCommand_ = lists(kCmdExtendedErase) ? kCmdExtendedErase
                        : lists(kCmdErase)       ? kCmdErase
                                                 : 0;
        canUnprotect_ = lists(kCmdReadoutUnprotect);
        session_.connected();
        bootLoaderVersion_ = QStringLiteral("%1.%2").arg(b[2] >> 4).arg(b[2] & 0x0F);
        const QString text = QStringLiteral("Bootloader 版本 ") + bootLoaderVersion_;
        reporter_->status(text);
        reporter_->logLine(text);
        send(commandFrame(kCmdGetId));
        step_ = Step::GetId;
    } else if (b[0] == kNack) {
        stop(QStringLiteral("芯片拒绝了 Get 命令 (0x00)"), core::DownloadResult::ChipFailed);
    }
}

void Stm32Engine::getIdAnswered(const std::uint8_t* b, int count) {
    if (b[0] == kNack) {
        stop(QStringLiteral("芯片拒绝了 Get ID 命令 (0x02)"), core::DownloadResult::ChipFailed);
        return;
    }
    // ACK, 1 (two bytes follow), the product ID, ACK.
    if (b[0] != kAck || count < 5 || b[1] != 0x01 || b[4] != kAck) return;
    resetQuietCount();
    const QString id = hex2(b[2]) + hex2(b[3]);
    productId_ = std::uint16_t(b[2] << 8 | b[3]);
    part_ = devices::stm32PartById(productId_);
    reporter_->logLine(QStringLiteral("Product ID: ") + id);
    // A row with a line of its own says it now; other known parts are named with their flash
    // once its size is read.
    if (part_ && part_->idLine)
        reporter_->logLine(QString::fromUtf8(part_->idLine));
    else if (!part_)
        reporter_->logLine(QStringLiteral("未知的设备"));
    // Some makers' chips answer the ID of an ST part: which one it is shows in a read the
    // loader answers (or refuses) only on one of them. Until then the chip is not announced.
    identityAnnounced_ = false;
    pagedLimit_ = UINT32_MAX;
    probing_ =
        part_ ? devices::stm32CloneAnswering(productId_, devices::Stm32CloneTell::ProbeAnswered)
              : nullptr;
    sramClone_ =
        part_ ? devices::stm32CloneAnswering(productId_, devices::Stm32CloneTell::SramInSizeWord)
              : nullptr;
    if (!probing_ && !sramClone_) announceIdentity();
    if (!part_) {
        // Only an F10x-like loader can be served without knowing the part's pages.
        if (eraseCommand_ != kCmdErase && request_.operation != core::DownloadOperation::Read) {
            stop(QStringLiteral("未知的设备 (Product ID 0x%1)：不知道它的 Flash "
                                "页或扇区，没有擦除或写入任何内容")
                     .arg(id),
                 core::DownloadResult::ChipFailed);
            return;
        }
        part_ = &devices::stm32FallbackPart();
    }
    if (!eraseCommand_ && request_.operation != core::DownloadOperation::Read) {
        stop(QStringLiteral("Bootloader 没有列出擦除命令 (0x43 或 0x44)，无法擦除"),
             core::DownloadResult::ChipFailed);
        return;
    }
    send(commandFrame(kCmdReadMemory));
    step_ = Step::ReadCommand;
}

void Stm32Engine::sizeReadCommandAnswered(const std::uint8_t* b, int) {
    if (b[0] == kAck) {
        resetQuietCount();
        send(addressFrame(probing_ ? probing_->probeAddress : part_->sizeWordAddress));
        step_ = Step::ReadAddress;
    } else if (b[0] == kNack) {
        readProtected();
    }
}

void Stm32Engine::sizeReadAddressAnswered(const std::uint8_t* b, int) {
    if (b[0] == kAck) {
        resetQuietCount();
        send(readLengthFrame(4));
        step_ = Step::FlashSize;
    } else if (b[0] == kNack) {
        // Many loaders refuse to read outside the areas they map, and the size word often lies
        // outside them: the part's row tells enough to go on.
        sizeReadRefused();
    }
}

void Stm32Engine::sizeWordAnswered(const std::uint8_t* b, int count) {
    if (b[0] == kAck && count >= 5) {
        if (probing_)
            probed(true);
        else
            sizeWordRead(std::uint32_t(b[1]) | std::uint32_t(b[2]) << 8 |
                         std::uint32_t(b[3]) << 16 | std::uint32_t(b[4]) << 24);
    } else if (b[0] == kNack) {
        sizeReadRefused();
    }
}

void Stm32Engine::sizeReadRefused() {
    if (probing_)
        probed(false);
    else
        sizeWordRead(std::nullopt);
}

void Stm32Engine::eraseCommandAnswered(const std::uint8_t* b, int) {
    if (b[0] != kAck) {
        if (b[0] == kNack)
            stop(QStringLiteral("擦除失败：芯片拒绝了擦除命令 (0x%1)").arg(hex2(eraseCommand_)),
                 core::DownloadResult::ChipFailed);
        return;
    }
    resetQuietCount();
    if (request_.operation == core::DownloadOperation::EraseOnly)
        eraseWholeFlash();
    else if (!eraseQueue_.empty())
        sendNextEraseFrame();
    else
        erasePages();
}

void Stm32Engine::eraseOrBlockAnswered(const std::uint8_t* b, int) {
    if (b[0] != kAck) {
        // After a block of data it is the chip refusing the write; before any, the erase.
        // Nothing later can change either.
        if (b[0] == kNack) {
            if (imageOffset_ > 0)
                refuseWrite(blockAddress_);
            else
                refuseErase();
        }
        return;
    }
    resetQuietCount();
    if (request_.operation == core::DownloadOperation::EraseOnly) {
        finish(QStringLiteral("擦除完成！"));
        return;
    }
    if (!eraseQueue_.empty()) {
        // More pages or sectors than one Extended Erase frame carries.
        send(commandFrame(eraseCommand_));
        step_ = Step::EraseCommand;
        return;
    }
    send(commandFrame(kCmdWriteMemory));
    step_ = Step::WriteCommand;
}

void Stm32Engine::writeCommandAnswered(const std::uint8_t* b, int) {
    if (b[0] != kAck) {
        if (b[0] == kNack) refuseWrite(writeAddress_);
        return;
    }
    // The address goes out first: the chip answers it within a byte's time, and the status
    // line shows the same text whether it is set before or after.
    send(addressFrame(writeAddress_));
    reporter_->blockStatus(QStringLiteral("写地址: ") + hex8(writeAddress_));
    step_ = Step::WriteAddress;
}

void Stm32Engine::writeAddressAnswered(const std::uint8_t* b, int) {
    if (b[0] == kAck)
        writeBlockData();
    else if (b[0] == kNack)
        refuseWrite(writeAddress_);
}

void Stm32Engine::lastBlockAnswered(const std::uint8_t* b, int) {
    if (b[0] != kAck) {
        if (b[0] == kNack) refuseWrite(blockAddress_);
        return;
    }
    if (request_.verify)
        beginVerify();
    else
        finish();
}

void Stm32Engine::readCommandAnswered(const std::uint8_t* b, int) {
    if (b[0] == kAck) {
        resetQuietCount();
        send(addressFrame(readBase_ + verifyOffset_));
        step_ = Step::VerifyAddress;
    } else if (b[0] == kNack) {
        refuseRead();
    }
}

void Stm32Engine::readAddressAnswered(const std::uint8_t* b, int) {
    if (b[0] == kAck) {
        resetQuietCount();
        verifyCount_ = int(std::min<std::uint32_t>(kBlockSize, readTotal_ - verifyOffset_));
        send(readLengthFrame(std::uint8_t(verifyCount_))); // 256 goes out as count − 1 = 255
        step_ = Step::VerifyData;
    } else if (b[0] == kNack) {
        refuseRead();
    }
}

void Stm32Engine::readDataAnswered(const std::uint8_t* b, int count) {
    if (b[0] == kNack) {
        refuseRead();
    } else if (b[0] == kAck && count >= 1 + verifyCount_) {
        if (request_.operation == core::DownloadOperation::Read)
            readOutBlock(b + 1, verifyCount_);
        else
            verifyBlock(b + 1, verifyCount_);
    }
}

void Stm32Engine::unprotectCommandAnswered(const std::uint8_t* b, int count) {
    if (b[0] == kAck) {
        // The second ACK comes once the whole flash is erased: allow for every page or sector
        // the part can have.
        resetQuietCount();
        quietLimit_ =
            kQuietTicks +
            ticksFor(eraseMaxMs(0, devices::stm32UnitCount(*part_, part_->maxFlashKb * 1024)));
        step_ = Step::Unprotected;
        // A quick erase may have sent the second ACK right behind the first.
        if (count >= 2) handle(b + 1, count - 1);
    } else if (b[0] == kNack) {
        stop(QStringLiteral("解除读保护失败：芯片拒绝了 Readout Unprotect 命令"),
             core::DownloadResult::ChipFailed);
    }
}

void Stm32Engine::unprotectDone(const std::uint8_t* b, int) {
    if (b[0] == kAck) {
        // The chip resets itself and starts its loader again: synchronise anew.
        unprotected_ = true;
        setListening(false);
        resetQuietCount();
        const QString text = QStringLiteral("读保护已解除，芯片已整片擦除；重新连接。。。");
        reporter_->status(text);
        reporter_->logLine(text);
        afterPause(kRestartAfterUnprotectMs, [this] { beginSync(); });
    } else if (b[0] == kNack) {
        stop(QStringLiteral("解除读保护失败：芯片没有完成擦除"), core::DownloadResult::ChipFailed);
    }
}

void Stm32Engine::goCommandAnswered(const std::uint8_t* b, int) {
    if (b[0] == kAck) {
        resetQuietCount();
        send(addressFrame(kFlashStart));
        step_ = Step::GoAddress;
    } else if (b[0] == kNack) {
        stop(QStringLiteral("芯片拒绝了 Go 命令 (0x21)"), core::DownloadResult::ChipFailed);
    }
}

void Stm32Engine::goAddressAnswered(const std::uint8_t* b, int) {
    if (b[0] == kAck) {
        const QString started = QStringLiteral("程序已从 %1 启动").arg(hex8(kFlashStart));
        reporter_->logLine(started);
        release(finishText_);
    } else if (b[0] == kNack) {
        stop(QStringLiteral("芯片拒绝了 Go 地址 %1").arg(hex8(kFlashStart)),
             core::DownloadResult::ChipFailed);
    }
}

// The unique device ID is an optional read: a loader that refuses it (many map only part of
// their system memory) leaves it unknown, and the download goes on.
void Stm32Engine::uidCommandAnswered(const std::uint8_t* b, int) {
    resetQuietCount();
    if (b[0] != kAck) {
        uidRead(QString());
        return;
    }
    send(addressFrame(uidAddress_));
    step_ = Step::UidAddress;
}

void Stm32Engine::uidAddressAnswered(const std::uint8_t* b, int) {
    resetQuietCount();
    if (b[0] != kAck) {
        uidRead(QString());
        return;
    }
    send(readLengthFrame(12));
    step_ = Step::UidData;
}

void Stm32Engine::uidDataAnswered(const std::uint8_t* b, int count) {
    resetQuietCount();
    if (b[0] != kAck || count < 13) {
        uidRead(QString());
        return;
    }
    // The bytes as the chip's memory holds them, as Read Memory returns them.
    uidRead(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(b + 1), 12).toHex())
                .toUpper());
}

} // namespace stm32
