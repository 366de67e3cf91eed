#include "stm32_engine.h"

#include "firmware_loader.h"
#include "read_out_file.h"
#include "stm32_clones.h"
#include "stm32_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace stm32 {

namespace {

// A lone byte other than ACK in answer to the sync byte may be a reset glitch read as 0x00
// with the ACK right behind it: give the rest this long to arrive.
constexpr int kSyncGraceMs = 30;
// The board is put into its boot loader with DTR and RTS raised, then DTR lowered; each
// step holds for the pulse length.
const QString kEntrySequence = QStringLiteral("dtr,rts,%1,-dtr,%1");
// At the end DTR is raised 5 ms before RTS is lowered, so the board leaves reset last.
const QString kExitSequence = QStringLiteral("dtr,5,-rts");
constexpr int kQuietTickMs = 1000;
// A sync byte that gets no answer is sent again this often, until the first tick. A loader
// still synchronised from an earlier run takes the first 0x7F as a command and the second
// as its (wrong) complement, and answers the pair with NACK.
constexpr int kSyncRepeatMs = 200;

const QString kTimedOut = QStringLiteral("连机失败 ！");

QString protectionText(core::DownloadOperation operation) {
    // Lifting the protection erases the chip: for a read-out it destroys what was wanted.
    if (operation == core::DownloadOperation::Read)
        return QStringLiteral("芯片已设置读保护，受保护的 Flash 无法读出。解除读保护"
                              "（--unprotect）会擦除整个芯片，之后读出的只是空白");
    return QStringLiteral("芯片已设置读保护，拒绝读出和写入 Flash。解除读保护会擦除整个芯片："
                          "命令行加 --unprotect，窗口中在询问时确认");
}

// What the chip was asked when it stopped answering, for the end message.
QString stageOf(Step step) {
    switch (step) {
    case Step::Sync:
        return QStringLiteral("同步");
    case Step::Get:
        return QStringLiteral("读取 Bootloader 版本");
    case Step::GetId:
        return QStringLiteral("读取 Product ID");
    case Step::ReadCommand:
    case Step::ReadAddress:
    case Step::FlashSize:
        return QStringLiteral("读取 Flash 容量");
    case Step::EraseCommand:
    case Step::Erased:
        return QStringLiteral("擦除");
    case Step::UnprotectCommand:
    case Step::Unprotected:
        return QStringLiteral("解除读保护");
    case Step::GoCommand:
    case Step::GoAddress:
        return QStringLiteral("启动程序");
    case Step::UidCommand:
    case Step::UidAddress:
    case Step::UidData:
        return QStringLiteral("读取芯片 UID");
    case Step::WriteCommand:
    case Step::WriteAddress:
    case Step::LastBlock:
        return QStringLiteral("写入");
    case Step::VerifyCommand:
    case Step::VerifyAddress:
    case Step::VerifyData:
        return QStringLiteral("校验");
    }
    return {};
}

// The request's image, or its file through the loader of the STM32 placement.
bool imageOfRequest(const core::DownloadRequest& request, std::vector<std::uint8_t>& image,
                    QString& refusal, core::DownloadReporter& reporter) {
    if (!request.image.empty()) {
        image = request.image;
        return true;
    }
    if (request.firmwarePath.isEmpty()) {
        refusal = QStringLiteral("没有要写入的数据");
        return false;
    }
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> buffer(firmware::kFirmwareImageSize);
    const firmware::LoadResult result =
        firmware::loadFirmware(request.firmwarePath, stream, buffer.data(), request.firmwareFormat);
    if (result.hexByContent) reporter.logLine(firmware::hexByContentLine(request.firmwarePath));
    if (result.outcome != firmware::LoadOutcome::Loaded) {
        refusal = result.statusText.isEmpty() ? QStringLiteral("无法读取文件") : result.statusText;
        return false;
    }
    image.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(result.size));
    return true;
}

// The refusal of an image larger than the device chosen can hold; empty when it fits or no
// device was named.
QString tooLargeForDevice(const core::DownloadRequest& request, std::size_t imageBytes) {
    if (!request.device) return {};
    const std::size_t before = request.startAddress ? *request.startAddress - kFlashStart : 0;
    if (before + imageBytes <= request.device->usableFlashBytes()) return {};
    return firmware::tooLargeText(imageBytes, request.device->usableFlashBytes());
}

// What the request asks that cannot be done, whatever the chip: empty when nothing.
QString requestProblem(const core::DownloadRequest& request) {
    if (request.startAddress && (*request.startAddress < kFlashStart ||
                                 *request.startAddress >= kFlashStart + firmware::kFlashWindow))
        return QStringLiteral("起始地址 %1 不在 Flash 内").arg(hex8(*request.startAddress));
    if (request.operation == core::DownloadOperation::Read)
        return core::readOutPathProblem(request.readPath);
    return {};
}

} // namespace

Stm32Engine::Stm32Engine(QObject* parent) : core::DownloadEngine(parent) {
    quietTicker_.setInterval(kQuietTickMs);
    connect(&quietTicker_, &QTimer::timeout, this, &Stm32Engine::countQuietTick);
    syncGrace_.setSingleShot(true);
    syncGrace_.setInterval(kSyncGraceMs);
    connect(&syncGrace_, &QTimer::timeout, this, [this] {
        graceOver_ = true;
        judgeWaitingAnswer();
    });
    syncRepeat_.setInterval(kSyncRepeatMs);
    connect(&syncRepeat_, &QTimer::timeout, this, [this] {
        if (running_ && listening_ && step_ == Step::Sync && arrived_.isEmpty() &&
            transport_->receivedCount() == 0)
            send({kSync});
    });
}

Stm32Engine::~Stm32Engine() = default;

void Stm32Engine::start(const core::DownloadRequest& request, core::Transport& transport,
                        core::DownloadReporter& reporter) {
    if (running_) return;
    request_ = request;
    session_.begin(request, devices::Family::Stm32, transport, reporter);
    transport_ = &session_.line();
    reporter_ = &session_.reporter();
    image_.clear();
    imageOffset_ = 0;
    unprotected_ = false;
    chipUid_.clear();
    // Without a source the file is read now, so a bad file never touches the chip.
    QString refusal = requestProblem(request_);
    if (refusal.isEmpty() && !source_ && request_.operation == core::DownloadOperation::Program) {
        if (imageOfRequest(request_, image_, refusal, reporter))
            refusal = tooLargeForDevice(request_, image_.size());
    }
    {
        if (!refusal.isEmpty()) {
            reporter.status(refusal);
            reporter.logLine(refusal);
            reporter.finished(core::DownloadResult::FileError, refusal);
            return;
        }
    }
    if (!core::openDownloadLine(*transport_, request_.portPath, request_.baud,
                                platform::Parity::Even, reporter))
        return;
    running_ = true;
    finishing_ = false;
    listening_ = false;
    lineWatch_.watch(
        *transport_, this, &Stm32Engine::judgeWaitingAnswer, [this](const QString& reason) {
            stop(QStringLiteral("串口已断开：%1").arg(reason), core::DownloadResult::PortError);
        });
    // DTR and RTS raised hold the board in reset; DTR lowered lets it start into the boot
    // loader, which needs a moment before it listens.
    const core::LineSequence entry =
        *core::parseLineSequence(kEntrySequence.arg(request_.reset.pulseMs)).sequence;
    session_.settleLines(session_.entrySequence(entry));
    session_.runEntry(entry, [this] { beginSync(); });
}

void Stm32Engine::afterPause(int ms, std::function<void()> next) {
    pause_.start(ms, std::move(next));
}

void Stm32Engine::beginSync() {
    step_ = Step::Sync;
    part_ = nullptr;
    productId_ = 0;
    eraseCommand_ = 0;
    canUnprotect_ = false;
    protectionText_.clear();
    flashKb_ = 0;
    flashBytes_ = 0;
    eraseQueue_.clear();
    graceOver_ = false;
    // Whatever came before, such as noise during the reset, is not an answer to the sync.
    transport_->takeReceived();
    arrived_.clear();
    send({kSync});
    const QString searching = QStringLiteral("正在查找设备。。。");
    reporter_->status(searching);
    reporter_->logLine(searching);
    // The count starts at its limit: the chip must answer before the first tick.
    quietCount_ = kQuietTicks;
    quietLimit_ = kQuietTicks;
    quietTicker_.start();
    syncRepeat_.start();
    setListening(true);
}

void Stm32Engine::setListening(bool on) {
    listening_ = on;
    if (!on) {
        syncGrace_.stop();
        syncRepeat_.stop();
    }
}

void Stm32Engine::send(const Frame& frame) {
    transport_->write(
        QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size())));
}

void Stm32Engine::resetQuietCount() {
    quietCount_ = 0;
    quietLimit_ = kQuietTicks;
}

void Stm32Engine::takeArrived() {
    arrived_.append(transport_->takeReceived());
}

void Stm32Engine::judgeWaitingAnswer() {
    if (!running_ || !listening_) return;
    takeArrived();
    const int count = int(arrived_.size());
    if (count <= 0) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(arrived_.constData());
    if (count < answerLength(step_, bytes, count, verifyCount_)) return;
    if (step_ == Step::Sync && count == 1 && bytes[0] != kAck && !graceOver_) {
        if (!syncGrace_.isActive()) syncGrace_.start();
        return;
    }
    syncGrace_.stop();
    graceOver_ = false;
    // Only as many bytes as one answer can hold are taken; the rest of a burst is dropped.
    std::array<std::uint8_t, kBufferSize> answer{};
    const int taken = std::min(count, kBufferSize);
    std::copy_n(bytes, taken, answer.begin());
    arrived_.clear();
    handle(answer.data(), taken);
}

void Stm32Engine::probed(bool answered) {
    resetQuietCount();
    if (answered) {
        part_ = &probing_->part;
        reporter_->logLine(QStringLiteral("兼容芯片: %1（Product ID 与 %2 相同）")
                               .arg(QString::fromUtf8(part_->name),
                                    QString::fromUtf8(devices::stm32PartById(productId_)->name)));
    }
    probing_ = nullptr;
    // Now the flash-size word of the chip it turned out to be.
    send(commandFrame(kCmdReadMemory));
    step_ = Step::ReadCommand;
}

void Stm32Engine::sizeWordRead(std::optional<std::uint32_t> raw) {
    if (sramClone_ && raw && (*raw >> 16) != 0xFFFF) {
        // The ST part reads FF FF above its size; this maker keeps its SRAM size there.
        part_ = &sramClone_->part;
        reporter_->logLine(QStringLiteral("兼容芯片: %1（Product ID 与 %2 相同）")
                               .arg(QString::fromUtf8(part_->name),
                                    QString::fromUtf8(devices::stm32PartById(productId_)->name)));
    } else if (sramClone_ && !raw) {
        // Nothing tells the two apart: only the pages both number alike are erased one by one.
        pagedLimit_ =
            std::min(devices::stm32PagedBytes(*part_), devices::stm32PagedBytes(sramClone_->part));
        reporter_->logLine(
            QStringLiteral("无法分辨芯片是 %1 还是兼容芯片 %2")
                .arg(QString::fromUtf8(part_->name), QString::fromUtf8(sramClone_->part.name)));
    }
    takeFlashSize(raw ? std::optional<std::uint32_t>(devices::stm32FlashKbOfSizeWord(*part_, *raw))
                      : std::nullopt);
}

void Stm32Engine::announceIdentity() {
    if (identityAnnounced_) return;
    identityAnnounced_ = true;
    const QString id = QStringLiteral("0x") +
                       QStringLiteral("%1").arg(productId_, 4, 16, QLatin1Char('0')).toUpper();
    const devices::Stm32Clone* clone = part_ ? devices::stm32CloneOfPart(*part_) : nullptr;
    // The part table's name, as the part listing gives it; a clone is named with the flash
    // its size word tells, as its ID cannot tell one chip of it from another.
    const QString name = clone ? QStringLiteral("%1, %2 KB")
                                     .arg(QString::fromUtf8(part_->name))
                                     .arg(flashBytes_ / 1024)
                         : part_ ? QString::fromUtf8(part_->name)
                                 : QString();
    core::ChipIdentity identity{id, name, bootLoaderVersion_};
    identity.chipUid = chipUid_;
    reporter_->identified(identity);
}

QString Stm32Engine::deviceMismatch() const {
    if (!request_.device || !request_.device->stm32Clone) return {};
    const devices::Stm32Clone* clone = devices::stm32CloneOfPart(*part_);
    if (clone && std::strcmp(clone->deviceName, request_.device->stm32Clone) == 0) return {};
    return QStringLiteral("芯片型号不符：选择的是 %1，芯片回答的是 %2 (Product ID 0x%3)")
        .arg(request_.device->displayName(),
             knownPart() ? QString::fromUtf8(part_->name) : QStringLiteral("未知的设备"))
        .arg(productId_, 3, 16, QLatin1Char('0'));
}

void Stm32Engine::takeFlashSize(std::optional<std::uint32_t> kb) {
    resetQuietCount();
    if (kb) {
        flashKb_ = *kb;
        reporter_->logLine(QStringLiteral("存储容量 Flash:%1 KB").arg(flashKb_));
    }
    // A word of 0 or 0xFFFF tells nothing, and one larger than any part of the row is not
    // this part's: the size word only refines what the row says.
    const bool sizeTold =
        kb && *kb > 0 && *kb < 0xFFFF && (!knownPart() || *kb <= part_->maxFlashKb);
    if (sizeTold) {
        flashBytes_ = *kb * 1024;
    } else if (knownPart()) {
        flashBytes_ = part_->maxFlashKb * 1024;
        reporter_->logLine(QStringLiteral("未能读出 Flash 容量，按 %1 的最大容量 %2 KB 处理")
                               .arg(QString::fromUtf8(part_->name))
                               .arg(part_->maxFlashKb));
    } else {
        // An unknown part: nothing says how large its flash is, and the image is not checked.
        flashBytes_ = 0;
        if (!kb) reporter_->logLine(QStringLiteral("未能读出 Flash 容量，不检查文件大小"));
    }
    announceIdentity();
    if (const QString mismatch = deviceMismatch(); !mismatch.isEmpty()) {
        stop(mismatch, core::DownloadResult::ChipFailed);
        return;
    }
    // A row whose line was logged under the product ID is not named again (a clone answering
    // its ID has a row of its own, which is named).
    if (knownPart() && !part_->idLine)
        reporter_->logLine(
            QStringLiteral("芯片: %1 (0x%2)，Flash %3 KB")
                .arg(QString::fromUtf8(part_->name))
                .arg(QStringLiteral("%1").arg(productId_, 3, 16, QLatin1Char('0')).toUpper())
                .arg(flashBytes_ / 1024));
    if (request_.readChipUid && knownPart()) {
        if (const auto at = devices::stm32UidAddress(*part_)) {
            uidAddress_ = *at;
            send(commandFrame(kCmdReadMemory));
            step_ = Step::UidCommand;
            return;
        }
    }
    afterIdentity();
}

void Stm32Engine::uidRead(const QString& uid) {
    if (!uid.isEmpty()) {
        chipUid_ = uid;
        reporter_->logLine(QStringLiteral("芯片 UID: %1").arg(uid));
        identityAnnounced_ = false;
        announceIdentity();
    }
    afterIdentity();
}

void Stm32Engine::afterIdentity() {
    if (request_.operation == core::DownloadOperation::Read) {
        beginReadOut();
        return;
    }
    if (request_.operation == core::DownloadOperation::EraseOnly) {
        send(commandFrame(eraseCommand_));
        step_ = Step::EraseCommand;
        return;
    }
    // The image is taken and measured before the Erase command goes out: a refusal then
    // leaves the loader waiting for a command, not inside one.
    setListening(false);
    reporter_->logLine(QStringLiteral("加载文件。。。"));
    if (!loadAndCheckImage()) return;
    setListening(true);
    send(commandFrame(eraseCommand_));
    step_ = Step::EraseCommand;
}

void Stm32Engine::readProtected() {
    // Which maker's chip answered cannot be read now: it is named by the ID it answered.
    announceIdentity();
    const QString text = protectionText(request_.operation);
    reporter_->status(text);
    reporter_->logLine(text);
    // A read-out never lifts the protection: that would read back an erased chip.
    const bool mayLift = request_.operation != core::DownloadOperation::Read && !unprotected_;
    bool lift = mayLift && request_.unprotect;
    if (!lift && mayLift && confirmUnprotect_ && canUnprotect_) {
        // The question may take the user a while: the chip waits for a command meanwhile.
        setListening(false);
        quietTicker_.stop();
        lift = confirmUnprotect_();
        if (!running_) return;
        quietTicker_.start();
        setListening(true);
    }
    if (lift && !canUnprotect_) {
        stop(QStringLiteral("芯片已设置读保护，但它的 Bootloader 不支持解除读保护 (0x92)"),
             core::DownloadResult::ChipFailed);
        return;
    }
    if (lift) {
        beginUnprotect();
        return;
    }
    // Nothing more can be done with this chip: the download ends now, as the time-out would
    // end it, and its message tells why.
    protectionText_ = text;
    stop(kTimedOut, core::DownloadResult::ChipFailed,
         QStringLiteral("%1（%2）").arg(kTimedOut, protectionText_));
}

void Stm32Engine::beginUnprotect() {
    resetQuietCount();
    const QString text = QStringLiteral("正在解除读保护（整个芯片将被擦除）。。。");
    reporter_->status(text);
    reporter_->logLine(text);
    send(commandFrame(kCmdReadoutUnprotect));
    step_ = Step::UnprotectCommand;
}

int Stm32Engine::ticksFor(std::uint64_t ms) const {
    const auto tick = std::uint64_t(std::max(1, quietTicker_.interval()));
    return int(std::min<std::uint64_t>((ms + tick - 1) / tick, 1000000));
}

std::uint64_t Stm32Engine::eraseMaxMs(std::uint32_t first, std::uint32_t count) const {
    std::uint64_t ms = 0;
    for (std::uint32_t unit = first; unit < first + count; ++unit)
        ms += devices::stm32UnitEraseMaxMs(*part_, unit);
    return ms;
}

bool Stm32Engine::loadAndCheckImage() {
    return takeImage() && layPatch() && imageFits();
}

bool Stm32Engine::layPatch() {
    QString why;
    const auto failed = core::layRequestPatch(
        request_, image_, request_.startAddress.value_or(kFlashStart), *reporter_, &why);
    if (failed) stop(why, *failed);
    return !failed;
}

bool Stm32Engine::takeImage() {
    if (source_) {
        QString refusal;
        switch (source_->load(image_, refusal)) {
        case ImageVerdict::Loaded:
            break;
        case ImageVerdict::Refused:
            stop(refusal, core::DownloadResult::FileError);
            return false;
        case ImageVerdict::Held:
            return false; // not listening: the quiet-line count ends the download
        case ImageVerdict::Dropped:
            quietTicker_.stop();
            pause_.stop();
            running_ = false;
            lineWatch_.release();
            return false;
        }
    } else {
        const QString sizeLine = firmware::sizeLine(image_.size());
        reporter_->logLine(sizeLine);
        reporter_->status(sizeLine);
    }
    return true;
}

bool Stm32Engine::imageFits() {
    const std::size_t size = image_.size();
    if (size == 0) {
        stop(QStringLiteral("没有要写入的数据"), core::DownloadResult::FileError);
        return false;
    }
    // An unknown part whose flash-size word tells nothing is not checked.
    if (flashBytes_ > 0 && size > flashBytes_) {
        stop(QStringLiteral("文件太大 (%1 Byte)，超出芯片 Flash 容量 (%2 KB)")
                 .arg(size)
                 .arg(flashBytes_ / 1024),
             core::DownloadResult::FileError);
        return false;
    }
    if (const QString refusal = tooLargeForDevice(request_, size); !refusal.isEmpty()) {
        stop(refusal, core::DownloadResult::FileError);
        return false;
    }
    if (request_.startAddress && !pagesKnownFor(*request_.startAddress - kFlashStart, size)) {
        // The whole flash would have to be erased, and with it what the start address
        // promises to keep.
        stop(QStringLiteral("起始地址 %1：%2 的页布局无法确定，只能擦除整个 Flash，"
                            "而整片擦除会清除起始地址之前的内容")
                 .arg(hex8(*request_.startAddress))
                 .arg(QString::fromUtf8(part_->name)),
             core::DownloadResult::FileError);
        return false;
    }
    if (request_.startAddress) {
        // Erasing begins at whole pages or sectors: a start inside one would erase the bytes
        // before it, which must stay as they are.
        const std::uint32_t offset = *request_.startAddress - kFlashStart;
        const std::uint32_t firstUnit = devices::stm32UnitAt(*part_, offset);
        if (devices::stm32UnitOffset(*part_, firstUnit) != offset) {
            if (part_->layout == devices::Stm32Layout::Sectors)
                stop(QStringLiteral("起始地址 %1 不在扇区边界上（该扇区从 %2 开始）")
                         .arg(hex8(*request_.startAddress))
                         .arg(hex8(kFlashStart + devices::stm32UnitOffset(*part_, firstUnit))),
                     core::DownloadResult::FileError);
            else
                stop(QStringLiteral("起始地址 %1 不在页边界上（页大小 %2 Byte）")
                         .arg(hex8(*request_.startAddress))
                         .arg(devices::stm32UnitBytes(*part_, firstUnit)),
                     core::DownloadResult::FileError);
            return false;
        }
        if (flashBytes_ > 0 && offset + size > flashBytes_) {
            stop(QStringLiteral("文件太大 (%1 Byte)，从 %2 起超出芯片 Flash 容量 (%3 KB)")
                     .arg(size)
                     .arg(hex8(*request_.startAddress))
                     .arg(flashBytes_ / 1024),
                 core::DownloadResult::FileError);
            return false;
        }
        const devices::Stm32UnitRange units =
            devices::stm32UnitsCovering(*part_, offset, std::uint32_t(size));
        if (eraseCommand_ == kCmdErase &&
            units.first + units.count > std::uint32_t(kMaxPagesPerErase)) {
            stop(QStringLiteral("起始地址 %1 之后的页号超出 255，无法只擦除这些页")
                     .arg(hex8(*request_.startAddress)),
                 core::DownloadResult::FileError);
            return false;
        }
    }
    return true;
}

void Stm32Engine::erasePages() {
    const std::size_t size = image_.size();
    writeAddress_ = imageStart();
    imageOffset_ = 0;
    bytesLeft_ = std::int32_t(size);
    // Only the pages or sectors the image covers are erased.
    const devices::Stm32UnitRange units =
        devices::stm32UnitsCovering(*part_, writeAddress_ - kFlashStart, std::uint32_t(size));
    if (!pagesKnownFor(writeAddress_ - kFlashStart, size)) {
        // Past what every chip of the row shares the page numbers are not known: the whole
        // flash is erased rather than pages of a guessed layout.
        const std::uint32_t known = std::min(devices::stm32PagedBytes(*part_), pagedLimit_);
        reporter_->logLine(known == 0 ? QStringLiteral("%1 的页布局无法确定，擦除整个 Flash")
                                            .arg(QString::fromUtf8(part_->name))
                                      : QStringLiteral("%1 在 %2 KB 之后的页布局无法确定，"
                                                       "擦除整个 Flash")
                                            .arg(QString::fromUtf8(part_->name))
                                            .arg(known / 1024));
        eraseWholeFlash();
        reporter_->logLine(QStringLiteral("开始写入。。。"));
        return;
    }
    const bool sectors = part_->layout == devices::Stm32Layout::Sectors;
    reporter_->status(QStringLiteral("正在擦除。。。"));
    reporter_->logLine(
        (sectors ? QStringLiteral("擦除扇区 %1 .. %2") : QStringLiteral("擦除页 %1 .. %2"))
            .arg(units.first)
            .arg(units.first + units.count - 1));
    reporter_->logLine(QStringLiteral("开始写入。。。"));
    if (eraseCommand_ == kCmdExtendedErase) {
        for (std::uint32_t unit = units.first; unit < units.first + units.count; ++unit)
            eraseQueue_.push_back(std::uint16_t(unit));
        sendNextEraseFrame();
        return;
    }
    // Erase takes page numbers of one byte: an image reaching past page 255 needs the whole
    // flash erased, which one frame (0xFF 0x00) asks for. (An image behind a start address
    // never gets here that way: loadAndCheckImage refused it, as it would erase what lies
    // before.)
    const bool whole = units.first + units.count > std::uint32_t(kMaxPagesPerErase);
    send(whole ? globalEraseFrame() : erasePagesFrame(units.first, units.count));
    erasing_ = whole ? devices::Stm32UnitRange{} : units;
    // The answer comes once the pages are erased: allow for the longest erase of each.
    const std::uint32_t flashUnits =
        devices::stm32UnitCount(*part_, flashBytes_ ? flashBytes_ : part_->maxFlashKb * 1024);
    quietLimit_ = kQuietTicks + ticksFor(whole ? eraseMaxMs(0, flashUnits)
                                               : eraseMaxMs(units.first, units.count));
    step_ = Step::Erased;
}

void Stm32Engine::sendNextEraseFrame() {
    const std::size_t n = std::min<std::size_t>(eraseQueue_.size(), kMaxUnitsPerExtendedErase);
    const std::vector<std::uint16_t> frameUnits(eraseQueue_.begin(),
                                                eraseQueue_.begin() + std::ptrdiff_t(n));
    eraseQueue_.erase(eraseQueue_.begin(), eraseQueue_.begin() + std::ptrdiff_t(n));
    send(extendedEraseFrame(frameUnits));
    erasing_ = {frameUnits.front(), std::uint32_t(n)};
    // The answer comes once these are erased: allow for the longest erase of each.
    quietLimit_ = kQuietTicks + ticksFor(eraseMaxMs(frameUnits.front(), std::uint32_t(n)));
    step_ = Step::Erased;
}

void Stm32Engine::writeBlockData() {
    const std::int32_t n = std::min(bytesLeft_, std::int32_t(kBlockSize));
    const Frame frame =
        writeDataFrame(image_.data() + imageOffset_, std::size_t(n), part_->writeGranularity);
    // Count byte, data, checksum: three writes.
    const auto* bytes = reinterpret_cast<const char*>(frame.data());
    transport_->write(QByteArray(bytes, 1));
    transport_->write(QByteArray(bytes + 1, qsizetype(frame.size() - 2)));
    transport_->write(QByteArray(bytes + frame.size() - 1, 1));
    bytesLeft_ -= n;
    blockAddress_ = writeAddress_;
    writeAddress_ += std::uint32_t(frame.size() - 2);
    imageOffset_ += n;
    progressTo(imageOffset_, std::int64_t(image_.size()));
    step_ = bytesLeft_ > 0 ? Step::Erased : Step::LastBlock;
}

void Stm32Engine::beginVerify() {
    resetQuietCount();
    verifyOffset_ = 0;
    readBase_ = imageStart();
    readTotal_ = writeAddress_ - readBase_;
    // The bar starts again for the read-back.
    imageOffset_ = 0;
    reporter_->progress(0);
    reporter_->status(QStringLiteral("校验..."));
    reporter_->logLine(QStringLiteral("校验..."));
    send(commandFrame(kCmdReadMemory));
    step_ = Step::VerifyCommand;
}

void Stm32Engine::verifyBlock(const std::uint8_t* data, int count) {
    const std::uint32_t written = readTotal_;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = verifyOffset_ + std::uint32_t(i);
        // The last block was padded to whole words with the erased value.
        const std::uint8_t expected = at < image_.size() ? image_[at] : 0xFF;
        if (data[i] != expected) {
            stop(QStringLiteral("校验失败：地址 %1 应为 0x%2，读出 0x%3")
                     .arg(hex8(readBase_ + std::uint32_t(at)), hex2(expected), hex2(data[i])),
                 core::DownloadResult::VerifyFailed);
            return;
        }
    }
    resetQuietCount();
    verifyOffset_ += std::uint32_t(count);
    // The written range may hold a few padding bytes past the image.
    imageOffset_ = std::int32_t(std::min<std::size_t>(verifyOffset_, image_.size()));
    progressTo(verifyOffset_, written);
    if (verifyOffset_ >= written) {
        reporter_->logLine(QStringLiteral("校验通过"));
        finish();
        return;
    }
    send(commandFrame(kCmdReadMemory));
    step_ = Step::VerifyCommand;
}

void Stm32Engine::progressTo(std::int64_t done, std::int64_t total) {
    reporter_->progress(total > 0 ? int(done * 100 / total) : 0);
}

void Stm32Engine::finish(const QString& text) {
    finishing_ = true;
    setListening(false);
    quietTicker_.stop();
    imageOffset_ = 0;
    reporter_->progress(0);
    reporter_->status(text);
    reporter_->logLine(text);
    if (request_.lines.go && request_.operation == core::DownloadOperation::Program) {
        finishText_ = text;
        sendGo();
        return;
    }
    release(text);
}

void Stm32Engine::sendGo() {
    // The quiet-line count watches the Go exchange as any other.
    finishing_ = false;
    resetQuietCount();
    quietTicker_.start();
    setListening(true);
    send(commandFrame(kCmdGo));
    step_ = Step::GoCommand;
}

void Stm32Engine::release(const QString& text) {
    finishing_ = true;
    setListening(false);
    quietTicker_.stop();
    session_.runExit(*core::parseLineSequence(kExitSequence).sequence,
                     [this, text] { end(core::DownloadResult::Programmed, text); });
}

void Stm32Engine::refuseErase() {
    const bool sectors = part_->layout == devices::Stm32Layout::Sectors;
    QString what;
    if (erasing_.count == 0)
        what = QStringLiteral("整个 Flash");
    else if (erasing_.count == 1)
        what = (sectors ? QStringLiteral("第 %1 个扇区") : QStringLiteral("第 %1 页"))
                   .arg(erasing_.first);
    else
        what = (sectors ? QStringLiteral("第 %1 .. %2 个扇区") : QStringLiteral("第 %1 .. %2 页"))
                   .arg(erasing_.first)
                   .arg(erasing_.first + erasing_.count - 1);
    stop(QStringLiteral("擦除失败：芯片拒绝擦除") + what, core::DownloadResult::ChipFailed);
}

void Stm32Engine::refuseRead() {
    stop(QStringLiteral("读出失败：芯片拒绝读出地址 %1").arg(hex8(readBase_ + verifyOffset_)),
         core::DownloadResult::ChipFailed);
}

void Stm32Engine::refuseWrite(std::uint32_t address) {
    stop(QStringLiteral("写入失败：芯片拒绝写入地址 %1").arg(hex8(address)),
         core::DownloadResult::ChipFailed);
}

bool Stm32Engine::pagesKnownFor(std::uint32_t offset, std::size_t size) const {
    return std::uint64_t(offset) + size <= std::min(devices::stm32PagedBytes(*part_), pagedLimit_);
}

QString Stm32Engine::failedStepText() const {
    // A block sent waits for its ACK in Erased (LastBlock for the last one); before any block
    // Erased is the erase.
    if ((step_ == Step::Erased && imageOffset_ > 0) || step_ == Step::LastBlock)
        return QStringLiteral("写入 %1").arg(hex8(blockAddress_));
    if (step_ == Step::WriteCommand || step_ == Step::WriteAddress)
        return QStringLiteral("写入 %1").arg(hex8(writeAddress_));
    if (step_ == Step::VerifyCommand || step_ == Step::VerifyAddress || step_ == Step::VerifyData)
        return (request_.operation == core::DownloadOperation::Read ? QStringLiteral("读出 %1")
                                                                    : QStringLiteral("校验 %1"))
            .arg(hex8(readBase_ + verifyOffset_));
    return stageOf(step_);
}

std::uint32_t Stm32Engine::imageStart() const {
    return request_.startAddress.value_or(kFlashStart);
}

void Stm32Engine::eraseWholeFlash() {
    send(eraseCommand_ == kCmdExtendedErase ? extendedGlobalEraseFrame() : globalEraseFrame());
    erasing_ = {};
    // The whole flash: allow for the longest erase of every page or sector the part has (an
    // unknown part whose size word tells nothing: as many pages as one Erase can name).
    const std::uint32_t units = flashBytes_ > 0 ? devices::stm32UnitCount(*part_, flashBytes_)
                                : knownPart()
                                    ? devices::stm32UnitCount(*part_, part_->maxFlashKb * 1024)
                                    : std::uint32_t(kMaxPagesPerErase);
    quietLimit_ = kQuietTicks + ticksFor(eraseMaxMs(0, units));
    reporter_->status(QStringLiteral("正在擦除。。。"));
    reporter_->logLine(QStringLiteral("擦除整个 Flash"));
    step_ = Step::Erased;
}

void Stm32Engine::beginReadOut() {
    readBase_ = imageStart();
    std::uint32_t length = 0;
    if (request_.readLength)
        length = *request_.readLength;
    else if (flashBytes_ > 0)
        length = flashBytes_ - (readBase_ - kFlashStart);
    else if (request_.device)
        length = request_.device->usableFlashBytes() - (readBase_ - kFlashStart);
    if (length == 0 || length > firmware::kFlashWindow) {
        stop(QStringLiteral("不知道要读出多少字节：请给出长度"), core::DownloadResult::FileError);
        return;
    }
    readTotal_ = length;
    verifyOffset_ = 0;
    readOut_.clear();
    readOut_.reserve(length);
    resetQuietCount();
    const QString text =
        QStringLiteral("读出 Flash：%1 起 %2 Byte").arg(hex8(readBase_)).arg(length);
    reporter_->status(text);
    reporter_->logLine(text);
    send(commandFrame(kCmdReadMemory));
    step_ = Step::VerifyCommand;
}

void Stm32Engine::readOutBlock(const std::uint8_t* data, int count) {
    readOut_.append(reinterpret_cast<const char*>(data), count);
    resetQuietCount();
    verifyOffset_ += std::uint32_t(count);
    progressTo(verifyOffset_, readTotal_);
    if (verifyOffset_ < readTotal_) {
        send(commandFrame(kCmdReadMemory));
        step_ = Step::VerifyCommand;
        return;
    }
    if (const QString failure = core::saveReadOut(request_.readPath, readOut_);
        !failure.isEmpty()) {
        stop(failure, core::DownloadResult::FileError);
        return;
    }
    finish(QStringLiteral("读出完成！"));
}

void Stm32Engine::stop(const QString& text, core::DownloadResult result, const QString& message) {
    if (!running_) return;
    // A chip that refused, fell silent or kept a wrong byte failed a step of its own: named
    // for the report before anything of this run is set back.
    if (result == core::DownloadResult::ChipFailed || result == core::DownloadResult::VerifyFailed)
        reporter_->failedStep(failedStepText());
    setListening(false);
    quietTicker_.stop();
    pause_.stop();
    session_.stop();
    imageOffset_ = 0;
    reporter_->progress(0);
    reporter_->status(text);
    reporter_->logLine(text);
    end(result, message.isEmpty() ? text : message);
}

void Stm32Engine::end(core::DownloadResult result, const QString& message) {
    running_ = false;
    finishing_ = false;
    lineWatch_.release();
    transport_->close();
    // The reporter may start the next download from here: nothing of this run is touched
    // afterwards.
    reporter_->finished(result, message);
}

void Stm32Engine::countQuietTick() {
    if (!running_ || finishing_) return;
    ++quietCount_;
    if (quietCount_ <= quietLimit_) return;
    stop(kTimedOut, core::DownloadResult::ChipFailed,
         protectionText_.isEmpty()
             ? QStringLiteral("%1（%2时芯片没有正确应答）").arg(kTimedOut, stageOf(step_))
             : QStringLiteral("%1（%2）").arg(kTimedOut, protectionText_));
}

void Stm32Engine::cancel() {
    if (!running_ || finishing_) return;
    stop(QStringLiteral("下载已取消"), core::DownloadResult::Cancelled);
}

} // namespace stm32
