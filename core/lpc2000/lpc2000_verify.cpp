// The read-back after writing: the written range is read with "R" in blocks of 4 KB and
// compared with the image as written (padded, with the vector checksum word the download set).
// The first bytes of flash, which the part shows as its boot ROM during ISP, are read but not
// compared (a read-out says they are not the program). A part whose data travels raw answers "R"
// with the return code and then the bytes themselves, without checksum lines.

#include "lpc2000_engine.h"
#include "lpc_image.h"
#include "read_out_file.h"
#include "uuencode.h"

#include <algorithm>

namespace lpc2000 {

namespace {

const QByteArray kCrLf("\r\n");
constexpr std::size_t kReadChunk = kLpcBlockSize;

QString hex8(std::size_t value) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(qulonglong(value), 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString hex2(std::uint8_t value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

void Lpc2000Engine::beginVerify() {
    animator_.stop();
    stage_ = Stage::Verify;
    verifyOffset_ = 0;
    readTotal_ = image_.size();
    resends_ = 0;
    show(QStringLiteral("校验..."), true);
    reporter_->progress(0);
    requestReadBack();
}

void Lpc2000Engine::beginReadOut() {
    replyTimer_.stop();
    const std::size_t flash =
        part_ && part_->flashSize != 0 ? part_->flashSize : kLpcClassicImageLimit;
    std::size_t length = request_.readLength ? *request_.readLength : flash;
    if (length == 0 || length > flash) {
        stop(QStringLiteral("读出长度 %1 Byte 超出器件的Flash容量(%2 KB)")
                 .arg(length)
                 .arg(flash / 1024),
             core::DownloadResult::FileError);
        return;
    }
    stage_ = Stage::Verify;
    verifyOffset_ = 0;
    // "R" takes whole words: the last word is read whole and cut when the file is saved.
    readTotal_ = (length + 3) / 4 * 4;
    readOutLength_ = length;
    readOut_.clear();
    resends_ = 0;
    show(QStringLiteral("读出 Flash：0x00000000 起 %1 Byte").arg(length), true);
    if (part_ && part_->bootRomShadow > 0)
        reporter_->logLine(
            QStringLiteral(
                "注意：ISP 模式下前 %1 Byte 读出的是芯片的 Boot ROM，不是 Flash 中的程序")
                .arg(std::min<std::size_t>(part_->bootRomShadow, length)));
    reporter_->progress(0);
    requestReadBack();
}

// Reads the next block of the written range: "R address count", answered with the return
// code, then data lines with a checksum line after every 20 and after the last, each checksum
// answered with "OK" (or "RESEND" for the group again).
void Lpc2000Engine::requestReadBack() {
    readCount_ = std::min(kReadChunk, readTotal_ - verifyOffset_);
    readBytes_.clear();
    readGroup_.clear();
    readGroupSum_ = 0;
    readGroupLines_ = 0;
    readGroupDamaged_ = false;
    awaitingReadCode_ = true;
    arrived_.clear();
    replyTimer_.stop();
    write("R " + QByteArray::number(qulonglong(verifyOffset_)) + " " +
          QByteArray::number(qulonglong(readCount_)) + kCrLf);
    if (running_) replyTimer_.start();
}

bool Lpc2000Engine::rawRead() const {
    return part_ && part_->dataForm == devices::LpcDataForm::RawEchoed;
}

void Lpc2000Engine::judgeReadBack() {
    if (rawRead()) {
        judgeRawReadBack();
        return;
    }
    for (;;) {
        const qsizetype end = arrived_.indexOf(kCrLf);
        if (end < 0) return;
        const QByteArray line = arrived_.left(end);
        arrived_.remove(0, end + 2);
        if (!takeReadLine(line)) return;
    }
}

void Lpc2000Engine::judgeRawReadBack() {
    if (awaitingReadCode_) {
        const qsizetype end = arrived_.indexOf(kCrLf);
        if (end < 0) return;
        const QByteArray line = arrived_.left(end);
        arrived_.remove(0, end + 2);
        if (!takeReadLine(line)) return;
    }
    const std::size_t wanted = readCount_ - readBytes_.size();
    const std::size_t take = std::min(wanted, std::size_t(arrived_.size()));
    if (take == 0) return;
    readGroup_.assign(arrived_.begin(), arrived_.begin() + qsizetype(take));
    arrived_.remove(0, qsizetype(take));
    acceptReadGroup(false);
}

// One line of the answer to "R"; false once the lines after it are no longer wanted.
bool Lpc2000Engine::takeReadLine(const QByteArray& line) {
    if (awaitingReadCode_) {
        if (line != "0") {
            stop(QStringLiteral("%1失败：芯片拒绝读取（返回 %2）")
                     .arg(readingOut() ? QStringLiteral("读出") : QStringLiteral("校验"))
                     .arg(QString::fromLatin1(line.left(16))),
                 core::DownloadResult::ChipFailed);
            return false;
        }
        awaitingReadCode_ = false;
        return true;
    }
    const std::size_t have = readBytes_.size() + readGroup_.size();
    if (readGroupLines_ < int(kLpcLinesPerGroup) && have < readCount_) {
        ++readGroupLines_;
        const std::size_t before = readGroup_.size();
        if (!UUDecodeLine(line, readGroup_)) {
            readGroupDamaged_ = true;
            return true;
        }
        for (std::size_t i = before; i < readGroup_.size(); ++i)
            readGroupSum_ += readGroup_[i];
        return true;
    }
    // The checksum of the group.
    bool isNumber = false;
    const qulonglong sum = line.trimmed().toULongLong(&isNumber);
    if (isNumber && !readGroupDamaged_ && sum == readGroupSum_ &&
        readBytes_.size() + readGroup_.size() <= readCount_) {
        acceptReadGroup();
        return running_ && stage_ == Stage::Verify && !awaitingReadCode_;
    }
    if (++resends_ >= kMaxResends) {
        stop(QStringLiteral("%1失败：读回的数据一再出错")
                 .arg(readingOut() ? QStringLiteral("读出") : QStringLiteral("校验")),
             core::DownloadResult::ChipFailed);
        return false;
    }
    readGroup_.clear();
    readGroupSum_ = 0;
    readGroupLines_ = 0;
    readGroupDamaged_ = false;
    write("RESEND\r\n");
    return true;
}

void Lpc2000Engine::acceptReadGroup(bool answer) {
    const std::size_t base = verifyOffset_ + readBytes_.size();
    const std::size_t shadowed = part_ ? part_->bootRomShadow : 0;
    for (std::size_t i = 0; i < readGroup_.size() && !readingOut(); ++i) {
        if (base + i >= shadowed && readGroup_[i] != image_[base + i]) {
            stop(QStringLiteral("校验失败：地址 %1 应为 0x%2，读出 0x%3")
                     .arg(hex8(base + i), hex2(image_[base + i]), hex2(readGroup_[i])),
                 core::DownloadResult::VerifyFailed);
            return;
        }
    }
    if (readingOut())
        readOut_.append(reinterpret_cast<const char*>(readGroup_.data()),
                        qsizetype(readGroup_.size()));
    readBytes_.insert(readBytes_.end(), readGroup_.begin(), readGroup_.end());
    readGroup_.clear();
    readGroupSum_ = 0;
    readGroupLines_ = 0;
    resends_ = 0;
    if (answer) write("OK\r\n");
    if (!running_) return;
    replyTimer_.stop();
    if (running_) replyTimer_.start();
    if (readBytes_.size() < readCount_) return;
    verifyOffset_ += readCount_;
    reporter_->progress(int(verifyOffset_ * 100 / readTotal_));
    if (verifyOffset_ < readTotal_) {
        requestReadBack();
        return;
    }
    if (readingOut()) {
        readOut_.truncate(qsizetype(readOutLength_));
        if (const QString failure = core::saveReadOut(request_.readPath, readOut_);
            !failure.isEmpty()) {
            stop(failure, core::DownloadResult::FileError);
            return;
        }
        finishProgrammed(QStringLiteral("读出完成！"));
        return;
    }
    reporter_->logLine(QStringLiteral("校验通过"));
    finishProgrammed();
}

} // namespace lpc2000
