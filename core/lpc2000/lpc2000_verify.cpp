// The read-back after writing: the written range is read with "R" in blocks of 4 KB and
// compared with the image as written (padded, with the vector checksum word the download set).

#include "lpc2000_engine.h"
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

void Lpc2000Engine::beginVerify() {
    animator_.stop();
    stage_ = Stage::Verify;
    verifyOffset_ = 0;
    resends_ = 0;
    show(QStringLiteral("校验..."), true);
    reporter_->progress(0);
    requestReadBack();
}

// Reads the next block of the written range: "R address count", answered with the return
// code, then data lines with a checksum line after every 20 and after the last, each checksum
// answered with "OK" (or "RESEND" for the group again).
void Lpc2000Engine::requestReadBack() {
    readCount_ = std::min(kReadChunk, image_.size() - verifyOffset_);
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

void Lpc2000Engine::judgeReadBack() {
    for (;;) {
        const qsizetype end = arrived_.indexOf(kCrLf);
        if (end < 0) return;
        const QByteArray line = arrived_.left(end);
        arrived_.remove(0, end + 2);
        if (!takeReadLine(line)) return;
    }
}

// One line of the answer to "R"; false once the lines after it are no longer wanted.
bool Lpc2000Engine::takeReadLine(const QByteArray& line) {
    if (awaitingReadCode_) {
        if (line != "0") {
            stop(QStringLiteral("校验失败：芯片拒绝读取（返回 %1）")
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
        stop(QStringLiteral("校验失败：读回的数据一再出错"), core::DownloadResult::ChipFailed);
        return false;
    }
    readGroup_.clear();
    readGroupSum_ = 0;
    readGroupLines_ = 0;
    readGroupDamaged_ = false;
    write("RESEND\r\n");
    return true;
}

void Lpc2000Engine::acceptReadGroup() {
    const std::size_t base = verifyOffset_ + readBytes_.size();
    for (std::size_t i = 0; i < readGroup_.size(); ++i) {
        if (readGroup_[i] != image_[base + i]) {
            stop(QStringLiteral("校验失败：地址 %1 处不一致").arg(hex8(base + i)),
                 core::DownloadResult::ChipFailed);
            return;
        }
    }
    readBytes_.insert(readBytes_.end(), readGroup_.begin(), readGroup_.end());
    readGroup_.clear();
    readGroupSum_ = 0;
    readGroupLines_ = 0;
    resends_ = 0;
    write("OK\r\n");
    if (!running_) return;
    replyTimer_.stop();
    if (running_) replyTimer_.start();
    if (readBytes_.size() < readCount_) return;
    verifyOffset_ += readCount_;
    reporter_->progress(int(verifyOffset_ * 100 / image_.size()));
    if (verifyOffset_ < image_.size()) {
        requestReadBack();
        return;
    }
    reporter_->logLine(QStringLiteral("校验通过"));
    finishProgrammed();
}

} // namespace lpc2000
