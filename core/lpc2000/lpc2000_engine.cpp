#include "lpc2000_engine.h"

#include "hex_records.h"
#include "lpc_image.h"
#include "lpc_part_plan.h"
#include "read_out_file.h"

#include <algorithm>
#include <utility>

namespace lpc2000 {

namespace {

const QByteArray kCrLf("\r\n");
const QString kTimedOut = QStringLiteral("LPC通信超时!");

constexpr int kAnimationMs = 200;
constexpr int kSyncRepeatMs = 300;
constexpr int kProgressMs = 300;
// RTS raised, then, 50 ms later, a DTR pulse resets the board into its boot loader; RTS
// stays up.
const QString kEntrySequence = QStringLiteral("rts,50,dtr,%1,-dtr");
// ARM7 parts start in ARM state; the Cortex-M loaders take only Thumb ("T") and refuse "A".
// The Cortex-M rows are the ones with the vector checksum in word 7.
QByteArray goCommandFor(const devices::LpcPart* part) {
    const bool thumbOnly = part && part->checksumWord == 0x1C;
    return thumbOnly ? QByteArrayLiteral("G 0 T\r\n") : QByteArrayLiteral("G 0 A\r\n");
}

// The answer to "N": four 32-bit words in decimal, one per line. The ID is their bytes as the
// chip's memory holds them, each word little-endian, in the order they came.
QString chipUidFromSerialWords(const QByteArray& lines) {
    const QList<QByteArray> words = lines.trimmed().split('\n');
    if (words.size() != 4) return {};
    QByteArray bytes;
    for (const QByteArray& word : words) {
        bool ok = false;
        const quint32 value = word.trimmed().toUInt(&ok);
        if (!ok) return {};
        for (int i = 0; i < 4; ++i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
    }
    return QString::fromLatin1(bytes.toHex()).toUpper();
}

// A reply is not looked at before this many bytes have arrived (by stage, Idle .. Write).
constexpr int kMinReply[11] = {0, 14, 18, 13, 12, 8, 5, 5, 3, 3, 3};

// What the chip was asked when it stopped answering, for the end message.
QString stageName(Stage stage) {
    switch (stage) {
    case Stage::Idle:
    case Stage::Sync:
    case Stage::SyncEcho:
        return QStringLiteral("同步");
    case Stage::Crystal:
        return QStringLiteral("发送晶振频率");
    case Stage::Unlock:
        return QStringLiteral("解锁");
    case Stage::EchoOff:
        return QStringLiteral("关闭回显");
    case Stage::PartId:
        return QStringLiteral("读器件ID");
    case Stage::BootVersion:
        return QStringLiteral("读Boot代码版本");
    case Stage::Prepare:
        return QStringLiteral("准备扇区");
    case Stage::Erase:
        return QStringLiteral("擦除");
    case Stage::Write:
        return QStringLiteral("写入");
    case Stage::Verify:
        return QStringLiteral("校验");
    case Stage::Go:
        return QStringLiteral("启动程序");
    case Stage::ChipUid:
        return QStringLiteral("读序列号");
    }
    return {};
}

enum class FileVerdict { Loaded, Refused, Held, Dropped };

// Reads the firmware file as the download places it. How a file that cannot be written is
// treated when it is found at the part ID: Refused ends the download, Held leaves it to the
// reply time-out, Dropped ends it with the line left open.
FileVerdict loadFile(const QString& path, std::size_t limit, std::vector<std::uint8_t>& image,
                     QString& refusal) {
    LpcLoadResult loaded = loadLpcImage(path, limit);
    using Status = LpcLoadResult::Status;
    switch (loaded.status) {
    case Status::Missing:
        refusal = QStringLiteral("文件不存在");
        return FileVerdict::Dropped;
    case Status::Unreadable:
        refusal = QStringLiteral("文件无法读取");
        return FileVerdict::Refused;
    case Status::Malformed:
        refusal = hexrecords::refusalText(loaded.damage);
        return FileVerdict::Refused;
    case Status::TooLarge:
        refusal = lpcTooLargeText(loaded);
        return FileVerdict::Held;
    case Status::Loaded:
        break;
    }
    image = std::move(loaded.image);
    return FileVerdict::Loaded;
}

// The image of the request: its bytes as the download pads them, or its file.
FileVerdict loadRequest(const core::DownloadRequest& request, std::vector<std::uint8_t>& image,
                        QString& refusal) {
    const std::size_t limit = lpcImageLimitFor(request.device);
    if (request.firmwarePath.isEmpty()) {
        image = request.image;
        padLpcImage(image);
        if (image.size() <= limit) return FileVerdict::Loaded;
        LpcLoadResult tooLarge;
        tooLarge.size = image.size();
        tooLarge.limit = limit;
        refusal = lpcTooLargeText(tooLarge);
        return FileVerdict::Refused;
    }
    return loadFile(request.firmwarePath, limit, image, refusal);
}

// The refusal of an image larger than the download can place, or than the device the user
// chose; empty when it fits, or the file does not load for another reason (the download
// says why, as before).
QString tooLargeBeforeOpening(const core::DownloadRequest& request) {
    if (request.operation != core::DownloadOperation::Program) return {};
    std::vector<std::uint8_t> image;
    QString refusal;
    switch (loadRequest(request, image, refusal)) {
    case FileVerdict::Held: // too large for any part
        return refusal;
    case FileVerdict::Loaded:
        break;
    default:
        return {};
    }
    if (!request.device) return {};
    const std::size_t usable = request.device->usableFlashBytes();
    return image.size() > usable ? tooLargeForPart(image.size(), usable) : QString();
}

// The device table's name of the part that reports `partId`; empty when none does.
QString partNameOf(const QByteArray& partId) {
    const LpcPartInfo& part = lookupLpcPart(partId);
    if (part.ownLayout()) return QString::fromLatin1(part.name);
    for (const devices::Device& device : devices::deviceTable())
        if (device.lpc && partId == QByteArrayView(device.lpc->idText) && !partId.isEmpty())
            return device.displayName();
    return {};
}

// The refusal of a chip that is not the part chosen; empty when the download may go on.
// A part with a layout of its own must answer with one of its IDs. The first six items take
// any chip of the classic table or outside it, as they always have (the chip's ID picks the
// sectors), but not one of the parts with a layout of their own. "Any LPC part" takes all.
QString partMismatch(const devices::Device* chosen, const LpcPartInfo& answered,
                     const QByteArray& partId) {
    if (!chosen || !chosen->lpc) return {};
    const LpcPartInfo& wanted = *chosen->lpc;
    const bool fits = wanted.ownLayout() ? &answered == &wanted : !answered.ownLayout();
    if (fits) return {};
    QString said = partNameOf(partId);
    if (said.isEmpty())
        said = QStringLiteral("未知型号（器件ID %1）").arg(QString::fromLatin1(partId.left(16)));
    return QStringLiteral("芯片型号不符：选择的是 %1，芯片回答的是 %2")
        .arg(chosen->displayName(), said);
}

// "0x14", "0x1C"
QString hexWordOffset(std::uint32_t offset) {
    return QStringLiteral("0x") + QString::number(offset, 16).toUpper().rightJustified(2, u'0');
}

} // namespace

int waitFactorFromText(const QString& text) {
    bool ok = false;
    const int factor = text.trimmed().toInt(&ok);
    return ok ? factor : Lpc2000Engine::kDefaultWaitFactor;
}

int defaultWaitFactor(const devices::LpcPart& part) {
    constexpr std::uint32_t kCortexChecksumWord = 0x1C;
    constexpr int kCortexWaitFactor = 0;
    return part.checksumWord == kCortexChecksumWord ? kCortexWaitFactor
                                                    : Lpc2000Engine::kDefaultWaitFactor;
}

int lineWaitMs(int waitFactor) {
    return std::max(waitFactor, 0) * 3;
}

std::uint32_t Lpc2000Engine::maxBaudFor(const devices::Device* device) {
    return device && device->lpc ? device->lpc->maxBaud : kMaxBaud;
}

Lpc2000Engine::Lpc2000Engine(QObject* parent) : core::DownloadEngine(parent) {
    replyTimer_.setInterval(kReplyTimeoutMs);
    connect(&replyTimer_, &QTimer::timeout, this, &Lpc2000Engine::replyTimedOut);
    animator_.setInterval(kAnimationMs);
    connect(&animator_, &QTimer::timeout, this, &Lpc2000Engine::animateStatus);
    syncRepeater_.setInterval(kSyncRepeatMs);
    connect(&syncRepeater_, &QTimer::timeout, this, &Lpc2000Engine::repeatSync);
    progressTicker_.setInterval(kProgressMs);
    connect(&progressTicker_, &QTimer::timeout, this, &Lpc2000Engine::advanceProgress);
    linePacer_.setSingleShot(true);
    linePacer_.setTimerType(Qt::PreciseTimer);
    connect(&linePacer_, &QTimer::timeout, this, &Lpc2000Engine::sendNextGroupLine);
}

Lpc2000Engine::~Lpc2000Engine() = default;

void Lpc2000Engine::start(const core::DownloadRequest& request, core::Transport& transport,
                          core::DownloadReporter& reporter) {
    if (running_) return;
    request_ = request;
    session_.begin(request, devices::Family::Lpc2000, transport, reporter);
    transport_ = &session_.line();
    reporter_ = &session_.reporter();
    preloaded_.clear();
    image_.clear();
    plan_.clear();
    QString refusal;
    if (fileLoading_ == FileLoading::AtPartId) {
        // A damaged file is refused before the port opens, so the chip is never touched; a
        // missing one is found at the part ID, as the download has always done.
        const auto damage = request_.firmwarePath.isEmpty()
                                ? std::nullopt
                                : hexrecords::findDamage(request_.firmwarePath);
        if (damage) refusal = hexrecords::refusalText(*damage);
    } else if (request_.operation == core::DownloadOperation::Program &&
               loadRequest(request_, preloaded_, refusal) != FileVerdict::Loaded) {
        preloaded_.clear();
    }
    if (refusal.isEmpty()) refusal = tooLargeBeforeOpening(request_);
    if (refusal.isEmpty() && readingOut()) refusal = core::readOutPathProblem(request_.readPath);
    if (!refusal.isEmpty()) {
        show(refusal, true);
        reporter.progress(0);
        reporter.finished(core::DownloadResult::FileError, refusal);
        return;
    }
    if (!core::openDownloadLine(*transport_, request_.portPath,
                                std::min(request_.baud, maxBaudFor(request_.device)),
                                platform::Parity::None, reporter))
        return;
    running_ = true;
    stage_ = Stage::Idle;
    arrived_.clear();
    lineWatch_.watch(*transport_, this, &Lpc2000Engine::judgeReply, [this](const QString& reason) {
        stop(QStringLiteral("串口已断开：%1").arg(reason), core::DownloadResult::PortError);
    });
    const core::LineSequence entry =
        *core::parseLineSequence(kEntrySequence.arg(request_.reset.pulseMs)).sequence;
    session_.settleLines(session_.entrySequence(entry));
    session_.runEntry(entry, [this] { beginSync(); });
}

void Lpc2000Engine::afterPause(int ms, std::function<void()> next) {
    pause_.start(ms, std::move(next));
}

void Lpc2000Engine::beginSync() {
    syncAttempts_ = 1;
    stage_ = Stage::Sync;
    write("?");
    if (!running_) return; // the line failed under the write
    discardReceived();
    show(QStringLiteral("正在查找。。。"), true);
    syncRepeater_.start();
    replyTimer_.start();
    progressTicker_.start();
}

// Starting a running reply timer keeps its interval: a resend gets no fresh time.
void Lpc2000Engine::armReplyTimer() {
    if (running_ && !replyTimer_.isActive()) replyTimer_.start();
}

void Lpc2000Engine::discardReceived() {
    transport_->takeReceived();
    arrived_.clear();
}

void Lpc2000Engine::write(const QByteArray& bytes) {
    transport_->write(bytes);
}

void Lpc2000Engine::show(const QString& text, bool logged) {
    reporter_->status(text);
    if (logged) reporter_->logLine(text);
}

void Lpc2000Engine::repeatSync() {
    if (!running_ || stage_ != Stage::Sync) return;
    write("?");
    discardReceived();
}

void Lpc2000Engine::replyTimedOut() {
    if (!running_) return;
    if (stage_ == Stage::ChipUid) {
        // An optional read: a loader that keeps silent about it only leaves the ID unknown.
        arrived_.clear();
        afterIdentification(QString());
        return;
    }
    stop(kTimedOut, core::DownloadResult::ChipFailed,
         QStringLiteral("%1（%2时芯片没有正确应答）").arg(kTimedOut, stageName(stage_)));
}

void Lpc2000Engine::animateStatus() {
    if (!running_) return;
    animation_ = static_cast<std::uint8_t>(animation_ + 1);
    if (animation_ > 3) animation_ = 0;
    static const char* const kDots[4] = {"", " 。", " 。。", " 。。。"};
    const QString base =
        writingRam_ ? QStringLiteral("正在写RAM数据") : QStringLiteral("正在将RAM内容复制到Flash");
    reporter_->status(base + QString::fromUtf8(kDots[animation_]));
}

void Lpc2000Engine::advanceProgress() {
    if (!running_ || stage_ != Stage::Write || plan_.empty()) return;
    const std::size_t position = planPosition_ * 100 / plan_.size() + 3;
    reporter_->progress(static_cast<int>(std::min<std::size_t>(position, 100)));
}

void Lpc2000Engine::judgeReply() {
    if (!running_ || stage_ == Stage::Idle || sendingGroup_) return;
    arrived_.append(transport_->takeReceived());
    if (stage_ == Stage::Verify) {
        judgeReadBack();
        return;
    }
    if (stage_ == Stage::Go) {
        if (!arrived_.endsWith(kCrLf)) return;
        judgeGo(std::exchange(arrived_, {}));
        return;
    }
    if (stage_ == Stage::ChipUid) {
        // "0" and four numbers, one per line; any other code alone.
        if (!arrived_.endsWith(kCrLf) ||
            (arrived_.startsWith("0\r\n") && arrived_.count(kCrLf) < 5))
            return;
        handshake(std::exchange(arrived_, {}));
        return;
    }
    if (arrived_.size() < kMinReply[static_cast<int>(stage_)]) return;
    if (!arrived_.endsWith(kCrLf)) return;
    // The answer to "K" is three lines; caught after two it would be judged early and its
    // last line would spoil the answer to the next command.
    if (stage_ == Stage::BootVersion && arrived_.startsWith("0\r\n") && arrived_.count(kCrLf) < 3)
        return;
    const QByteArray reply = std::exchange(arrived_, {});
    if (stage_ == Stage::Write)
        judgeWritePhase(reply);
    else
        handshake(reply);
}

void Lpc2000Engine::advance(const QString& text, bool logged, Stage next,
                            const QByteArray& command) {
    replyTimer_.stop();
    show(text, logged);
    stage_ = next;
    write(command);
    if (running_) replyTimer_.start();
}

void Lpc2000Engine::syncRetry() {
    if (syncAttempts_ < kMaxSyncAttempts) {
        ++syncAttempts_;
        write("?");
        if (!running_) return;
        discardReceived();
        reporter_->status(spinner_ ? QStringLiteral("正在查找设备  \\")
                                   : QStringLiteral("正在查找设备  /"));
        spinner_ = !spinner_;
        return;
    }
    show(QStringLiteral("无法和设备通讯，请重新复位"), true);
    syncAttempts_ = 1;
    syncRepeater_.stop();
    write("?");
    discardReceived();
}

void Lpc2000Engine::handshake(const QByteArray& reply) {
    const bool succeeded = reply.startsWith("0\r\n");
    switch (stage_) {
    case Stage::Sync:
        if (reply == "Synchronized\r\n") {
            syncRepeater_.stop();
            advance(QStringLiteral("已成功连接"), true, Stage::SyncEcho, "Synchronized\r\n");
        } else {
            syncRetry();
        }
        return;
    case Stage::SyncEcho:
        if (reply == "Synchronized\r\nOK\r\n") {
            session_.connected();
            advance(QStringLiteral("同步已建立"), true, Stage::Crystal, "11059.2\r\n");
        }
        return;
    case Stage::Crystal:
        if (reply == "11059.2\r\nOK\r\n")
            advance(QStringLiteral("波特率发送成功"), true, Stage::Unlock, "U 23130\r\n");
        else
            reporter_->status(QStringLiteral("波特率发送失败"));
        return;
    case Stage::Unlock:
        if (reply == "U 23130\r\n0\r\n")
            advance(QStringLiteral("解锁成功"), true, Stage::EchoOff, "A 0\r\n");
        return;
    case Stage::EchoOff:
        if (reply == "A 0\r\n0\r\n")
            advance(QStringLiteral("已准备"), false, Stage::PartId, "J\r\n");
        return;
    case Stage::PartId:
        if (succeeded) {
            const QByteArray partId = reply.mid(3, reply.size() - 5);
            if (!takePart(partId)) return;
            replyTimer_.stop();
            reporter_->status(QStringLiteral("读器件ID成功"));
            QString told = QStringLiteral("读器件ID成功:") + QString::fromLatin1(partId);
            if (part_->ownLayout()) told += QStringLiteral("（%1）").arg(partName_);
            reporter_->logLine(told);
            stage_ = Stage::BootVersion;
            write("K\r\n");
            if (running_) replyTimer_.start();
        }
        return;
    case Stage::BootVersion:
        if (succeeded) {
            // "0", the minor and the major number, one per line.
            const QList<QByteArray> numbers = reply.mid(3).trimmed().split('\n');
            const QString minor = QString::fromLatin1(numbers.value(0).trimmed());
            const QString major = QString::fromLatin1(numbers.value(1).trimmed());
            const QString version = major + QLatin1Char('.') + minor;
            replyTimer_.stop();
            reporter_->status(QStringLiteral("读Boot代码版本成功"));
            reporter_->logLine(QStringLiteral("读Boot代码版本成功:") + version);
            bootVersion_ = version;
            // The Cortex-M loaders have "N" (UM10360 32.8.12, UM10398 26.5.12); the ARM7
            // ones do not, and are not asked.
            if (request_.readChipUid && part_ && part_->checksumWord == 0x1C) {
                stage_ = Stage::ChipUid;
                write("N\r\n");
                if (running_) replyTimer_.start();
                return;
            }
            afterIdentification(QString());
        }
        return;
    case Stage::ChipUid:
        replyTimer_.stop();
        afterIdentification(succeeded ? chipUidFromSerialWords(reply.mid(3)) : QString());
        return;
    case Stage::Prepare:
        if (reply == "0\r\n")
            advance(QStringLiteral("正在擦除。。。"), true, Stage::Erase,
                    "E 0 " + lastSector_ + kCrLf);
        return;
    case Stage::Erase:
        if (reply == "0\r\n") {
            replyTimer_.stop();
            show(QStringLiteral("擦除成功"), true);
            if (request_.operation == core::DownloadOperation::EraseOnly)
                finishProgrammed(QStringLiteral("擦除完成！"));
            else
                enterWritePhase();
        }
        return;
    case Stage::Idle:
    case Stage::Write:
    case Stage::Verify:
    case Stage::Go:
        return;
    }
}

void Lpc2000Engine::afterIdentification(const QString& chipUid) {
    core::ChipIdentity identity{partId_, partName_, bootVersion_};
    identity.chipUid = chipUid;
    reporter_->identified(identity);
    if (readingOut()) {
        beginReadOut();
        return;
    }
    stage_ = Stage::Prepare;
    write("P 0 " + lastSector_ + kCrLf);
    if (running_) replyTimer_.start();
}

bool Lpc2000Engine::takePart(const QByteArray& partId) {
    const LpcPartInfo& part = lookupLpcPart(partId);
    // A chip other than the one chosen is left as it is: nothing is prepared or erased.
    if (const QString mismatch = partMismatch(request_.device, part, partId); !mismatch.isEmpty()) {
        stop(mismatch, core::DownloadResult::ChipFailed);
        return false;
    }
    if (part.ownLayout()) {
        lastSector_ = QByteArray::number(part.sectorCount() - 1);
    } else {
        applySectorMap(sectorMap_, part);
        lastSector_ = part.lastSector;
    }
    part_ = &part;
    partId_ = QString::fromLatin1(partId);
    partName_ = partNameOf(partId);
    if (request_.operation != core::DownloadOperation::Program) return true;
    return takeImage();
}

bool Lpc2000Engine::takeImage() {
    image_.clear();
    plan_.clear();
    if (fileLoading_ == FileLoading::BeforeOpening) {
        image_ = preloaded_;
    } else {
        QString refusal;
        switch (loadRequest(request_, image_, refusal)) {
        case FileVerdict::Loaded:
            break;
        case FileVerdict::Refused:
            stop(refusal, core::DownloadResult::FileError);
            return false;
        case FileVerdict::Held:
            // The reply time-out, still running, ends the download.
            image_.clear();
            show(refusal, true);
            return false;
        case FileVerdict::Dropped:
            leaveLineOpen(refusal);
            return false;
        }
    }
    if (!image_.empty()) {
        QString why;
        if (const auto failed = core::layRequestPatch(request_, image_, 0, *reporter_, &why)) {
            stop(why, *failed);
            return false;
        }
    }
    reporter_->logLine("CodeSize: " + QString::number(image_.size() / 1024) + " KB");
    if (image_.empty()) {
        stop(QStringLiteral("文件中没有可下载的代码"), core::DownloadResult::FileError);
        return false;
    }
    // A part of known flash takes what it holds; an unknown one what the classic 256 KB
    // parts hold, as its sectors beyond are not known.
    const std::size_t partLimit =
        part_ && part_->flashSize != 0 ? part_->flashSize : kLpcClassicImageLimit;
    if (image_.size() > partLimit) {
        stop(tooLargeForPart(image_.size(), partLimit), core::DownloadResult::FileError);
        return false;
    }
    if (makeUserCodeValid(image_, part_->checksumWord))
        reporter_->logLine(QStringLiteral("已设置用户代码有效标志：地址%1的向量校验字")
                               .arg(hexWordOffset(part_->checksumWord)));
    if (part_->ownLayout()) {
        // Only the sectors the image covers are prepared and erased.
        plan_ = BuildPartPlan(image_, *part_);
        lastSector_ = QByteArray::number(lastSectorCovered(image_.size(), *part_));
    } else {
        plan_ = BuildDownloadPlan(image_, sectorMap_);
    }
    show(QStringLiteral("下载目标代码"), true);
    return true;
}

void Lpc2000Engine::enterWritePhase() {
    if (plan_.size() < 2) { // nothing to write; the loader refuses empty images
        stop(QStringLiteral("文件中没有可下载的代码"), core::DownloadResult::FileError);
        return;
    }
    if (request_.verify && part_ && part_->bootRomShadow > 0)
        reporter_->logLine(
            QStringLiteral("校验时跳过前 %1 Byte：ISP 模式下芯片在此处显示的是 Boot ROM")
                .arg(part_->bootRomShadow));
    planPosition_ = 1;
    resends_ = 0;
    stage_ = Stage::Write;
    sendEntry(1);
    if (!running_) return;
    writingRam_ = true;
    animator_.start();
    reporter_->logLine(QStringLiteral("开始写入。。。"));
}

void Lpc2000Engine::sendEntry(std::size_t position) {
    if (position >= plan_.size()) return;
    const LpcPlanEntry& entry = plan_[position];
    if (entry.kind == LpcEntryKind::RawData) {
        write(entry.lines.front());
        if (!running_) return;
        writingRam_ = true;
        // With echo off nothing comes back: the next command follows the bytes.
        entryAccepted();
        return;
    }
    if (entry.kind == LpcEntryKind::DataGroup) {
        // Answers that come while the lines go out are judged once the last wait is over.
        sendingGroup_ = true;
        groupLine_ = 0;
        sendNextGroupLine();
        return;
    }
    const QByteArray& line = entry.lines.front();
    write(line);
    if (!running_) return;
    if (line.startsWith('C')) {
        writingRam_ = false;
        reporter_->status(QStringLiteral("正在将RAM内容复制到Flash"));
    } else {
        writingRam_ = true;
    }
    entrySent();
}

void Lpc2000Engine::sendNextGroupLine() {
    if (!running_ || !sendingGroup_ || planPosition_ >= plan_.size()) return;
    const std::vector<QByteArray>& lines = plan_[planPosition_].lines;
    const int wait = lineWaitMs(request_.waitFactor.value_or(defaultWaitFactor(*part_)));
    while (groupLine_ < lines.size()) {
        write(lines[groupLine_++]);
        if (!running_) return; // the line failed under the write
        if (wait > 0) {
            // Each wait counts from when the line was due, not from when the timer woke:
            // the event loop wakes a little late, and over a group that would add up.
            if (groupLine_ == 1) {
                groupClock_.start();
                nextLineDueMs_ = 0;
            }
            nextLineDueMs_ += wait;
            linePacer_.start(int(std::max<qint64>(0, nextLineDueMs_ - groupClock_.elapsed())));
            return;
        }
    }
    sendingGroup_ = false;
    entrySent();
}

void Lpc2000Engine::entrySent() {
    armReplyTimer();
    judgeReply();
}

void Lpc2000Engine::judgeWritePhase(const QByteArray& reply) {
    if (planPosition_ >= plan_.size()) return;
    const LpcPlanEntry& entry = plan_[planPosition_];
    const bool accepted = (entry.kind == LpcEntryKind::DataGroup && reply == "OK\r\n") ||
                          (entry.kind == LpcEntryKind::Command && reply == "0\r\n");
    if (accepted) {
        entryAccepted();
        return;
    }
    if (++resends_ < kMaxResends) {
        // The reply timer keeps running: a resend does not give the entry a fresh time.
        sendEntry(planPosition_);
        return;
    }
    stop(QStringLiteral("下载的过程中出错"), core::DownloadResult::ChipFailed);
}

void Lpc2000Engine::entryAccepted() {
    replyTimer_.stop();
    ++planPosition_;
    if (planPosition_ < plan_.size()) {
        resends_ = 0;
        sendEntry(planPosition_);
        return;
    }
    if (request_.verify)
        beginVerify();
    else
        finishProgrammed();
}

void Lpc2000Engine::finishProgrammed(const QString& done) {
    if (request_.lines.go && request_.operation == core::DownloadOperation::Program) {
        stopTimers();
        doneText_ = done;
        stage_ = Stage::Go;
        arrived_.clear();
        write(goCommandFor(part_));
        if (running_) replyTimer_.start();
        return;
    }
    release(done);
}

void Lpc2000Engine::judgeGo(const QByteArray& reply) {
    if (reply != "0\r\n") {
        stop(QStringLiteral("芯片拒绝了 Go 命令：%1").arg(QString::fromLatin1(reply.trimmed())),
             core::DownloadResult::ChipFailed);
        return;
    }
    reporter_->logLine(QStringLiteral("程序已从 0x00000000 启动"));
    release(doneText_);
}

void Lpc2000Engine::release(const QString& done) {
    stopTimers();
    // Nothing that arrives while the exit sequence runs is an answer.
    stage_ = Stage::Idle;
    session_.runExit({}, [this, done] {
        stage_ = Stage::Sync;
        transport_->close();
        show(done, true);
        reporter_->progress(0);
        end(core::DownloadResult::Programmed, done);
    });
}

void Lpc2000Engine::stopTimers() {
    replyTimer_.stop();
    animator_.stop();
    syncRepeater_.stop();
    progressTicker_.stop();
    linePacer_.stop();
    pause_.stop();
    session_.stop();
    sendingGroup_ = false;
}

void Lpc2000Engine::stop(const QString& text, core::DownloadResult result, const QString& message) {
    if (!running_) return;
    stopTimers();
    stage_ = Stage::Sync;
    transport_->close();
    show(text, true);
    reporter_->progress(0);
    end(result, message.isEmpty() ? text : message);
}

// The window's way with a file that is missing when the chip has told its part ID: the
// download ends, the line stays open for the next try.
void Lpc2000Engine::leaveLineOpen(const QString& text) {
    stopTimers();
    show(text, true);
    reporter_->progress(0);
    end(core::DownloadResult::FileError, text);
}

void Lpc2000Engine::end(core::DownloadResult result, const QString& message) {
    running_ = false;
    lineWatch_.release();
    arrived_.clear();
    // The reporter may start the next download from here: nothing of this run is touched
    // afterwards.
    reporter_->finished(result, message);
}

void Lpc2000Engine::cancel() {
    if (!running_) return;
    stop(QStringLiteral("下载已取消"), core::DownloadResult::Cancelled);
}

} // namespace lpc2000
