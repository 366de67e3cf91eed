/*
 * Runs a serial download of a hex image to the chip's boot loader as a state machine driven by
 * timer callbacks. BitBtn1Click opens the port, sends "?" and enters state 1. Timer3 repeats "?"
 * and Timer5, or the driver's received signal, passes each complete reply ending in CR LF to
 * handshake for states 1 to 9 or to writePhase for state 10. The handshake walks through
 * synchronising, the clock value, unlocking, the part ID, the boot version, prepare and erase. The
 * part ID step loads the file and builds plan_ through SectorSet. Timer1 is the reply time-out
 * restarted around each command, and endDownload stops Timers 1, 2, 3 and 5, closes the port and
 * enables the button again.
 */
#include "lpc_download.h"

#include "clock.h"
#include "form_timer.h"
#include "hex_records.h"
#include "lpc_image.h"
#include "nox_comm_driver.h"

#include <algorithm>

namespace {

// Replies are judged only once they end with this pair, and it also ends each command built here.
const QByteArray kCrLf("\r\n");

// A reply is not looked at before the driver holds at least this many bytes.
constexpr std::uint16_t kMinReply[11] = {0, 14, 18, 13, 12, 8, 5, 5, 3, 3, 3};

// Chinese texts in this source are UTF-8 bytes; fromUtf8 decodes them as such instead of as
// Latin-1.
QString tr8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

// The lambda captures this, so the connection is kept in onReceived_ and dropped in the
// destructor; after that, a signal cannot call into a destroyed object.
LpcDownload::LpcDownload(LpcDownloadHost& host, TNoxCommDriver& driver, LpcTimers timers)
    : host_(host), driver_(driver), timers_(timers) {
    // A reply is judged the moment its last byte is in, not at the next tick of Timer5;
    // it is judged only while Timer5 runs, as the tick would.
    onReceived_ = QObject::connect(&driver_, &TNoxCommDriver::received, &driver_, [this] {
        if (timers_.Timer5.enabled()) Timer5Timer();
    });
}

LpcDownload::~LpcDownload() {
    QObject::disconnect(onReceived_);
}

// Example: the text " 7 " gives 21 ms, "abc" falls back to 5 and gives 15 ms, and "-2" is clamped
// to 0 ms.
int LpcDownload::lineWaitMs() const {
    bool ok = false;
    int factor = host_.waitFactorText().trimmed().toInt(&ok);
    // A text that is no whole number would otherwise leave the download without a time-out.
    if (!ok) factor = kDefaultWaitFactor;
    return std::max(factor, 0) * 3;
}

// The log gets the host's shown text after showText, not the argument itself.
void LpcDownload::show(const QString& text, bool logged) {
    host_.showText(text);
    if (logged) host_.appendLine(host_.shownText());
}

void LpcDownload::BitBtn1Click() {
    // A damaged file is refused before the port opens, so the chip is never touched. A
    // missing file is reported later, as the download has always done.
    if (const auto damage = hexrecords::findDamage(host_.targetFileName())) {
        show(hexrecords::refusalText(*damage), true);
        host_.setProgress(0);
        host_.setDownloadEnabled(true);
        return;
    }
    if (!host_.ComPort_Open()) return;
    // RTS stays set after this block, while DTR is set for 300 ms and then cleared; the caller is
    // blocked for 350 ms in all.
    if (host_.autoReset()) {
        driver_.SetRTSLine(true);
        platform::sleepMs(50);
        driver_.SetDTRLine(true);
        platform::sleepMs(300);
        driver_.SetDTRLine(false);
    }
    // Counting starts at 1, so syncRetry sends at most kMaxSyncAttempts - 1 further "?" before it
    // reports failure.
    syncAttempts_ = 1;
    state_ = 1;
    driver_.WriteText("?");
    // The count is cleared so that the reply to "?" is measured from an empty buffer.
    driver_.RxAccumCount = 0;
    show(tr8("正在查找。。。"), true);
    // Timer3 repeats "?", Timer1 bounds the whole wait for the chip and Timer5 polls for replies.
    timers_.Timer3.setEnabled(true);
    timers_.Timer1.setEnabled(true);
    timers_.Timer5.setEnabled(true);
    host_.setDownloadEnabled(false);
}

// Each tick starts the search over in state 1, whatever state a partial exchange had reached.
void LpcDownload::Timer3Timer() {
    state_ = 1;
    driver_.WriteText("?");
    driver_.RxAccumCount = 0;
}

// The time-out shuts down like endDownload, but it writes the message to the log directly instead
// of through shownText.
void LpcDownload::Timer1Timer() {
    timers_.Timer1.setEnabled(false);
    state_ = 1;
    host_.setProgress(0);
    host_.showText(tr8("LPC通信超时!"));
    host_.appendLine(tr8("LPC通信超时!"));
    timers_.Timer2.setEnabled(false);
    timers_.Timer3.setEnabled(false);
    timers_.Timer5.setEnabled(false);
    host_.ComPort_Close();
    host_.setDownloadEnabled(true);
}

// animation_ runs through 0, 1, 2 and 3 and then wraps to 0; writePhase_ chooses between the write
// text and the copy text.
void LpcDownload::Timer2Timer() {
    animation_ = static_cast<std::uint8_t>(animation_ + 1);
    if (animation_ > 3) animation_ = 0;
    static const char* const kDots[4] = {"", " 。", " 。。", " 。。。"};
    const QString base = writePhase_ ? tr8("正在写RAM数据") : tr8("正在将RAM内容复制到Flash");
    host_.showText(base + tr8(kDots[animation_]));
}

// Example: with 50 plan entries, position 10 gives 10*100/50+3 = 23, and position 49 gives 101,
// which is clamped to 100.
void LpcDownload::Timer4Timer() {
    if (state_ != 10 || plan_.empty()) return;
    const std::size_t position = planPosition_ * std::size_t{100} / plan_.size() + 3u;
    host_.setProgress(static_cast<int>(std::min(position, std::size_t{100})));
}

void LpcDownload::Timer5Timer() {
    // The range check keeps state_ a valid index into kMinReply. Bytes stay in the buffer until a
    // whole reply has arrived.
    if (state_ < 0 || state_ > 10 || driver_.RxAccumCount < kMinReply[state_]) return;
    const QByteArray reply = driver_.RxAccumText();
    if (!reply.endsWith(kCrLf)) return;
    // The answer to "K" is three lines; a poll that caught only the first two would judge
    // it early and the last line would spoil the answer to the next command.
    if (state_ == 7 && reply.startsWith("0\r\n") && reply.count(kCrLf) < 3) return;
    // The count is cleared before the handler runs, because the handler may send the next command
    // at once.
    driver_.RxAccumCount = 0;
    if (state_ == 10)
        writePhase(reply);
    else
        handshake(reply);
}

// Turning Timer1 off and on again is how the 8 s time-out is restarted for the new command.
void LpcDownload::advance(const QString& text, bool logged, int nextState,
                          const QByteArray& command) {
    timers_.Timer1.setEnabled(false);
    show(text, logged);
    state_ = nextState;
    driver_.WriteText(command);
    timers_.Timer1.setEnabled(true);
}

// Any state-1 reply other than "Synchronized" lands here. The spinner character alternates with
// each retry.
void LpcDownload::syncRetry() {
    if (syncAttempts_ < kMaxSyncAttempts) {
        ++syncAttempts_;
        driver_.WriteText("?");
        driver_.RxAccumCount = 0;
        host_.showText(spinner_ ? tr8("正在查找设备  \\") : tr8("正在查找设备  /"));
        spinner_ = !spinner_;
        return;
    }
    show(tr8("无法和设备通讯，请重新复位"), true);
    syncAttempts_ = 1;
    // Once the limit is reached, Timer3 stops repeating "?" and one last "?" is sent. Timer5 keeps
    // running, so a late answer can still be judged.
    timers_.Timer3.setEnabled(false);
    driver_.WriteText("?");
    driver_.RxAccumCount = 0;
}

void LpcDownload::handshake(const QByteArray& reply) {
    // ok3 means the reply begins with result code 0 followed by CR LF.
    const bool ok3 = reply.startsWith("0\r\n");
    switch (state_) {
    case 1:
        // In each state the reply must match the echoed command plus its result exactly. A
        // mismatch in states 2, 4, 5, 8 and 9 is ignored, and Timer1 ends the run.
        if (reply == "Synchronized\r\n") {
            timers_.Timer3.setEnabled(false);
            advance(tr8("已成功连接"), true, 2, "Synchronized\r\n");
        } else {
            syncRetry();
        }
        break;
    case 2:
        if (reply == "Synchronized\r\nOK\r\n") advance(tr8("同步已建立"), true, 3, "11059.2\r\n");
        break;
    case 3:
        if (reply == "11059.2\r\nOK\r\n")
            advance(tr8("波特率发送成功"), true, 4, "U 23130\r\n");
        else
            host_.showText(tr8("波特率发送失败"));
        break;
    case 4:
        if (reply == "U 23130\r\n0\r\n") advance(tr8("解锁成功"), true, 5, "A 0\r\n");
        break;
    case 5:
        if (reply == "A 0\r\n0\r\n") advance(tr8("已准备"), false, 6, "J\r\n");
        break;
    case 6:
        if (ok3) {
            // Example: the reply "0\r\n12345\r\n" has size 10, and mid(3, 5) gives "12345" without
            // the leading result line or the closing CR LF.
            const QByteArray partId = reply.mid(3, reply.size() - 5);
            // When the file cannot be used, SectorSet has already reported it and nothing more is
            // sent.
            if (!SectorSet(partId)) break;
            timers_.Timer1.setEnabled(false);
            host_.showText(tr8("读器件ID成功"));
            host_.appendLine(host_.shownText() + ":" + QString::fromLatin1(partId));
            state_ = 7;
            driver_.WriteText("K\r\n");
            timers_.Timer1.setEnabled(true);
        }
        break;
    case 7:
        if (ok3) {
            const QByteArray v = reply.mid(3, reply.size() - 5);
            timers_.Timer1.setEnabled(false);
            host_.showText(tr8("读Boot代码版本成功"));
            host_.appendLine(host_.shownText() + ":" + QString::fromLatin1(v.mid(3)) + "." +
                             QString::fromLatin1(v.left(2)));
            state_ = 8;
            // The same range text from SectorSet, lastSector_, is used for both P and E.
            driver_.WriteText("P 0 " + lastSector_ + kCrLf);
            timers_.Timer1.setEnabled(true);
        }
        break;
    case 8:
        if (reply == "0\r\n") advance(tr8("正在擦除。。。"), true, 9, "E 0 " + lastSector_ + kCrLf);
        break;
    case 9:
        if (reply == "0\r\n") {
            timers_.Timer1.setEnabled(false);
            show(tr8("擦除成功"), true);
            // Writing starts at entry 1, so a plan with fewer than two entries has nothing to
            // send.
            if (plan_.size() < 2) { // nothing to write; the loader refuses empty images
                endDownload(tr8("文件中没有可下载的代码"));
                break;
            }
            planPosition_ = 1;
            state_ = 10;
            sendEntry(1);
            timers_.Timer1.setEnabled(true);
            writePhase_ = true;
            timers_.Timer2.setEnabled(true);
            host_.appendLine(tr8("开始写入。。。"));
        }
        break;
    default:
        break;
    }
}

// A data group blocks the caller for its line count times lineWaitMs; for example, 20 lines at 15
// ms take 300 ms.
void LpcDownload::sendEntry(std::size_t position) {
    if (position >= plan_.size()) return;
    const LpcPlanEntry& entry = plan_[position];
    if (entry.kind == LpcEntryKind::DataGroup) {
        const int wait = lineWaitMs();
        for (const QByteArray& line : entry.lines) {
            driver_.WriteBytes(line.constData(), static_cast<std::int32_t>(line.size()));
            platform::sleepMs(wait);
        }
        return;
    }
    const QByteArray& line = entry.lines.front();
    driver_.WriteBytes(line.constData(), static_cast<std::int32_t>(line.size()));
    // A command starting with 'C' switches the status text and the Timer2 animation to the copy
    // phrase.
    if (line.startsWith('C')) {
        writePhase_ = false;
        host_.showText(tr8("正在将RAM内容复制到Flash"));
    } else {
        writePhase_ = true;
    }
}

void LpcDownload::writePhase(const QByteArray& reply) {
    if (planPosition_ >= plan_.size()) return;
    const LpcPlanEntry& entry = plan_[planPosition_];
    // A data group is accepted on "OK" and a command on result code 0; any other reply counts as a
    // failure for the current entry.
    const bool accepted = (entry.kind == LpcEntryKind::DataGroup && reply == "OK\r\n") ||
                          (entry.kind == LpcEntryKind::Command && reply == "0\r\n");
    if (accepted) {
        timers_.Timer1.setEnabled(false);
        planPosition_ = static_cast<std::uint16_t>(planPosition_ + 1);
        if (planPosition_ < plan_.size()) {
            // The resend count is kept per entry and starts over for each new one.
            resends_ = 0;
            sendEntry(planPosition_);
            timers_.Timer1.setEnabled(true);
            return;
        }
        // endDownload also stops the poll: left running it would answer the assistant's
        // traffic on this port with "?".
        endDownload(tr8("写入完成"));
        if (host_.autoDownload()) host_.finishSuccessfulDownload();
        return;
    }
    ++resends_;
    // resends_ is raised before the test, so there are at most 19 resends and the 20th failure
    // ends the download.
    if (resends_ < kMaxResends) {
        // Timer1 keeps running: a resend does not give the entry a fresh 8 s.
        sendEntry(planPosition_);
        timers_.Timer1.setEnabled(true);
        return;
    }
    endDownload(tr8("下载的过程中出错"));
}

void LpcDownload::endDownload(const QString& text) {
    // Going back to state 1 also makes Timer4Timer stop moving the progress bar.
    state_ = 1;
    timers_.Timer1.setEnabled(false);
    timers_.Timer2.setEnabled(false);
    timers_.Timer3.setEnabled(false);
    timers_.Timer5.setEnabled(false);
    host_.ComPort_Close();
    show(text, true);
    host_.setProgress(0);
    host_.setDownloadEnabled(true);
}

// The part is looked up before the file is loaded, because the plan is built from the sector map
// set here. The flash size check in RenewedlyLoadFile also reads part_.
bool LpcDownload::SectorSet(const QByteArray& partId) {
    const LpcPartInfo& part = lookupLpcPart(partId);
    applySectorMap(sectorMap_, part);
    lastSector_ = part.lastSector;
    part_ = &part;
    return RenewedlyLoadFile();
}

bool LpcDownload::RenewedlyLoadFile() {
    LpcLoadResult loaded = loadLpcImage(host_.targetFileName());
    using Status = LpcLoadResult::Status;
    switch (loaded.status) {
    case Status::Missing:
        // Unlike the other failures, a missing file stops only Timer1 and Timer2 and leaves the
        // port open.
        timers_.Timer1.setEnabled(false);
        timers_.Timer2.setEnabled(false);
        show(tr8("文件不存在"), true);
        host_.setProgress(0);
        host_.setDownloadEnabled(true);
        return false;
    case Status::Unreadable:
        endDownload(tr8("文件无法读取"));
        return false;
    case Status::Malformed:
        endDownload(hexrecords::refusalText(loaded.damage));
        return false;
    case Status::TooLarge:
        // No closing here: the running time-out ends the download.
        image_.clear();
        plan_.clear();
        show(tr8("文件太大，不能用于256K Flash的LPC ARM"), true);
        return false;
    case Status::Loaded:
        break;
    }
    image_ = std::move(loaded.image);
    plan_.clear();
    // Integer division: a 5000-byte image is shown as 4 KB.
    host_.appendLine("CodeSize: " + QString::number(image_.size() / 1024) + " KB");
    if (image_.empty()) {
        endDownload(tr8("文件中没有可下载的代码"));
        return false;
    }
    // A flash size of 0 skips this check.
    if (part_ && part_->flashSize != 0 && image_.size() > part_->flashSize) {
        endDownload(tr8("文件太大，超出器件的Flash容量(%1 KB)").arg(part_->flashSize / 1024));
        return false;
    }
    // The checksum word is written before the plan is built, so the data that is sent carries it.
    if (makeUserCodeValid(image_))
        host_.appendLine(tr8("已设置用户代码有效标志：地址0x14的向量校验字"));
    plan_ = BuildDownloadPlan(image_, sectorMap_);
    show(tr8("下载目标代码"), true);
    return true;
}
