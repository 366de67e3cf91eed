// The LPC2000 engine against a scripted boot loader: the commands and plan of a whole
// download in order, each kind of refused or missing answer, answers in pieces, the reset
// pulse, file refusals, cancel, and the read-back after writing.

#include "event_wait.h"
#include "lpc2000_engine.h"
#include "lpc_image.h"
#include "lpc_parts.h"
#include "lpc_plan.h"
#include "recording_reporter.h"
#include "scripted_transport.h"
#include "sector_map.h"
#include "uuencode.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using core::DownloadResult;
using core::ScriptedTransport;
using lpc2000::Lpc2000Engine;
using testing_support::waitUntil;
using Kind = ScriptedTransport::Event::Kind;

namespace {

// The time-out text is compared exactly against the last status and the last line; the final
// message adds the stage's name in brackets after it.
const QString kTimedOut = QStringLiteral("LPC通信超时!");
// This is the last line and status of every successful run, including the runs where a plan entry
// survives its refusals.
const QString kDone = QStringLiteral("写入完成");

// Deterministic bytes that do not repeat every 256, so a shifted or dropped byte shows up in the
// read-back. For example, i = 300 gives 2100 + 1 + 1 = 2102, which the cast stores as its low byte
// 0x36.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = std::uint8_t(i * 7 + i / 256 + 1);
    return data;
}

// The image as the chip's flash holds it afterwards: padded, vector checksum set.
std::vector<std::uint8_t> asWritten(std::vector<std::uint8_t> image) {
    // Both calls change the by-value copy, so the caller keeps the raw image to hand to the
    // engine. The engine must produce the same padded, checksummed bytes for the scripted plan and
    // read-back to match.
    padLpcImage(image);
    makeUserCodeValid(image);
    return image;
}

// One scripted exchange. `write` is the exact bytes the engine must send, `answer` is what the
// fake chip returns (empty means silence), and `what` labels the step for readBack's folding and
// for failure output.
struct Step {
    QString what;
    QByteArray write;
    QByteArray answer;
};

// The handshake up to the erase, for a chip reporting `partId`.
std::vector<Step> handshake(const QByteArray& partId = "196387") {
    // The part table's last sector bounds the prepare and erase commands, so an unknown ID changes
    // only those two steps. Answers up to "A 0" echo the command before the code; after it, only
    // the code comes back. The boot version answer lists 1 then 2, which the engine logs as "2.1".
    const QByteArray last = lookupLpcPart(partId).lastSector;
    return {
        {"sync", "?", "Synchronized\r\n"},
        {"sync echo", "Synchronized\r\n", "Synchronized\r\nOK\r\n"},
        {"crystal", "11059.2\r\n", "11059.2\r\nOK\r\n"},
        {"unlock", "U 23130\r\n", "U 23130\r\n0\r\n"},
        {"echo off", "A 0\r\n", "A 0\r\n0\r\n"},
        {"part ID", "J\r\n", "0\r\n" + partId + "\r\n"},
        {"boot version", "K\r\n", "0\r\n1\r\n2\r\n"},
        {"prepare", "P 0 " + last + "\r\n", "0\r\n"},
        {"erase", "E 0 " + last + "\r\n", "0\r\n"},
    };
}

// The plan's entries, each accepted.
std::vector<Step> writePhase(const std::vector<std::uint8_t>& image,
                             const QByteArray& partId = "196387") {
    // The engine's own plan is rebuilt from the same part layout and the written image, so the
    // script tracks BuildDownloadPlan without copying its rules.
    LpcSectorMap map{};
    applySectorMap(map, lookupLpcPart(partId));
    const LpcPlan plan = BuildDownloadPlan(asWritten(image), map);
    std::vector<Step> steps;
    // k starts at 1, so the plan's first entry gets no step here; only entries from the second
    // onward are expected as writes.
    for (std::size_t k = 1; k < plan.size(); ++k) {
        QByteArray lines;
        for (const QByteArray& line : plan[k].lines)
            lines += line;
        // Data groups are answered "OK" and commands "0". A command step is labelled by its first
        // byte, for example "command W".
        const bool group = plan[k].kind == LpcEntryKind::DataGroup;
        steps.push_back({group ? "data group" : "command " + QString::fromLatin1(lines.left(1)),
                         lines, group ? "OK\r\n" : "0\r\n"});
    }
    return steps;
}

// The chip's answer to "R" for `flash` from `offset`: the return code, then the lines of each
// group of 20 with its checksum; the engine answers every checksum with "OK".
std::vector<Step> readBack(const std::vector<std::uint8_t>& flash) {
    std::vector<Step> steps;
    // The flash is read in blocks of at most 4096 bytes: the 5004 bytes of the verify test give "R
    // 0 4096" and then "R 4096 908".
    for (std::size_t offset = 0; offset < flash.size(); offset += 4096) {
        const std::size_t count = std::min<std::size_t>(4096, flash.size() - offset);
        QByteArray answer = "0\r\n";
        QByteArray write = "R " + QByteArray::number(qulonglong(offset)) + " " +
                           QByteArray::number(qulonglong(count)) + "\r\n";
        std::uint32_t sum = 0;
        int lines = 0;
        // Each UU line holds up to 45 bytes, and a checksum follows every 20 lines or the block's
        // end. A 4096-byte block is 91 full lines plus one 1-byte line, so its groups have 20, 20,
        // 20, 20 and 12 lines.
        for (std::size_t at = 0; at < count; at += 45) {
            const std::size_t n = std::min<std::size_t>(45, count - at);
            const UULine line = UUEncodeLine(flash.data() + offset + at, n);
            answer += line.text;
            sum += line.checksum;
            if (++lines == 20 || at + n >= count) {
                answer += QByteArray::number(sum) + "\r\n";
                // Only a block's first group is triggered by the "R" command; every later group
                // answers the engine's "OK" to the previous checksum.
                steps.push_back({"read", write, answer});
                write = "OK\r\n";
                answer.clear();
                sum = 0;
                lines = 0;
            }
        }
        // The "OK" to a block's last checksum gets no reply, so it is kept as a separate marker
        // step.
        steps.push_back({"read end", "OK\r\n", {}});
    }
    // Each "read end" carries no answer: fold it into the next read's write.
    std::vector<Step> folded;
    // The marker's "OK" joins the next block's command into one expected write, "OK\r\nR 4096
    // 908\r\n". The final block's marker has nothing after it, so it stays a step of its own.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].what == "read end" && i + 1 < steps.size()) {
            steps[i + 1].write = steps[i].write + steps[i + 1].write;
            continue;
        }
        folded.push_back(steps[i]);
    }
    return folded;
}

// Joins an engine to a scripted port and a recording reporter; each case builds its own Rig, so
// scripts and records never carry over.
struct Rig {
    ScriptedTransport transport;
    Lpc2000Engine engine;
    Recorder reporter;
    core::DownloadRequest request;

    explicit Rig(std::vector<std::uint8_t> image) {
        // A short reply time-out keeps the silent cases quick; tests that feed answers in pieces
        // or must outlast a reset raise it.
        engine.setReplyTimeoutMs(150);
        engine.setSyncRepeatMs(60000); // one "?" unless an answer asks for another
        request.portPath = QStringLiteral("scripted");
        request.image = std::move(image);
        // No pause after data lines by default; the paced test sets the factor to 1.
        request.waitFactor = 0;
    }
    void script(const std::vector<Step>& steps) {
        for (const auto& s : steps)
            transport.expect(s.write, s.answer);
    }
    void start() { engine.start(request, transport, reporter); }
    // Waits for the first ending report, which every result path, success or failure, must
    // produce.
    bool ended(int timeoutMs = 5000) {
        return waitUntil([this] { return reporter.endings > 0; }, timeoutMs);
    }
    // True only when the port is closed and closing was its last event, so nothing was written or
    // toggled after the line was released.
    bool lineReleased() const {
        return !transport.isOpen() && !transport.events().empty() &&
               transport.events().back().kind == Kind::Close;
    }
};

// Joins step lists by value, so handshake, plan and read-back scripts can be chained in one
// expression.
template <typename T> std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Lpc2000Engine, WritesThePlanInOrder) {
    const auto image = pattern(5000); // two blocks, vectors set by the engine
    Rig rig(image);
    rig.request.baud = 115200; // more than the boot loader takes
    rig.script(handshake() + writePhase(image));
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed)
        << rig.reporter.message.toStdString();
    EXPECT_EQ(rig.reporter.message, kDone);
    EXPECT_EQ(rig.reporter.endings, 1);
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    EXPECT_TRUE(rig.lineReleased());
    EXPECT_EQ(rig.transport.events().front().kind, Kind::Open);
    // The 115200 requested becomes 57600 on the opened port, with no parity.
    EXPECT_EQ(rig.transport.settings().baud, 57600u);
    EXPECT_EQ(rig.transport.settings().parity, platform::Parity::None);
    // The image's size and vector-checksum lines come between unlock and part ID, so the engine
    // prepares the image before it asks for the chip's ID.
    EXPECT_EQ(
        rig.reporter.lines,
        (QStringList{"正在查找。。。", "已成功连接", "同步已建立", "波特率发送成功", "解锁成功",
                     "CodeSize: 4 KB", "已设置用户代码有效标志：地址0x14的向量校验字",
                     "下载目标代码", "读器件ID成功:196387", "读Boot代码版本成功:2.1",
                     "正在擦除。。。", "擦除成功", "开始写入。。。", kDone}));
    EXPECT_TRUE(rig.reporter.statuses.contains("已准备"));
    EXPECT_TRUE(rig.reporter.statuses.contains("正在将RAM内容复制到Flash"));
    EXPECT_EQ(rig.reporter.statuses.back(), kDone);
    // Progress drops back to 0 once the run is over, even after success.
    EXPECT_EQ(rig.reporter.percents.back(), 0);
    EXPECT_FALSE(rig.engine.running());
}

TEST(Lpc2000Engine, DataLinesArePacedAndAnswersInPiecesJudgedWhole) {
    const auto image = pattern(1000);
    Rig rig(image);
    rig.engine.setReplyTimeoutMs(3000);
    // Each answer is split into single-byte pieces, so the engine must gather them until an answer
    // can be judged whole. The 3000 ms time-out leaves room for that and for the line pauses.
    rig.request.waitFactor = 1; // 3 ms after each line
    for (const Step& s : handshake() + writePhase(image)) {
        QList<QByteArray> pieces;
        for (qsizetype i = 0; i < s.answer.size(); ++i)
            pieces << s.answer.mid(i, 1);
        rig.transport.expect(s.write, pieces, 1);
    }
    rig.start();
    ASSERT_TRUE(rig.ended(10000));
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed)
        << rig.reporter.message.toStdString();
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    // The connect line is logged once even though the sync answer comes back one byte at a time.
    EXPECT_EQ(rig.reporter.lines.count("已成功连接"), 1);
}

TEST(Lpc2000Engine, ResetPulseGoesBeforeTheFirstQuestionMark) {
    const auto image = pattern(64);
    Rig rig(image);
    rig.request.reset = {true, 20};
    rig.script(handshake() + writePhase(image));
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed);
    std::vector<std::pair<platform::ModemLine, bool>> lines;
    const auto& events = rig.transport.events();
    const auto firstWrite = std::find_if(events.begin(), events.end(),
                                         [](const auto& e) { return e.kind == Kind::Write; });
    // Only modem-line changes before the first write count: RTS raised, then DTR raised and
    // lowered, all before "?" goes out.
    for (auto e = events.begin(); e != firstWrite; ++e)
        if (e->kind == Kind::ModemLine) lines.emplace_back(e->line, e->raised);
    using platform::ModemLine;
    EXPECT_EQ(lines, (std::vector<std::pair<ModemLine, bool>>{
                         {ModemLine::Rts, true}, {ModemLine::Dtr, true}, {ModemLine::Dtr, false}}));
}

// Every handshake answer wrong (an error code, or the stage's odd answer) or missing: the
// engine ignores it and the reply time-out ends the download, naming the stage.
TEST(Lpc2000Engine, EachRefusedOrMissingHandshakeAnswerEndsWithTheTimeOut) {
    const auto image = pattern(300);
    const auto steps = handshake();
    // One stage name per handshake step in order; both sync steps share a name.
    const QStringList stages = {"同步",     "同步",           "发送晶振频率", "解锁", "关闭回显",
                                "读器件ID", "读Boot代码版本", "准备扇区",     "擦除"};
    // One wrong answer per stage: an error code after the echo or alone, or for the first sync a
    // damaged word.
    const QByteArray refusals[] = {"Synchron\xa5zed\r\n",
                                   "Synchronized\r\n1\r\n",
                                   "11059.2\r\n14\r\n",
                                   "U 23130\r\n1\r\n",
                                   "A 0\r\n2\r\n",
                                   "1\r\n",
                                   "1\r\n",
                                   "9\r\n",
                                   "9\r\n"};
    for (std::size_t failing = 0; failing < steps.size(); ++failing) {
        for (const bool silent : {false, true}) {
            const std::string what =
                steps[failing].what.toStdString() + (silent ? " silent" : " refused");
            Rig rig(image);
            // Steps before the failing one are answered correctly; the failing step gets either
            // the refusal or silence.
            auto script = std::vector<Step>(steps.begin(), steps.begin() + qsizetype(failing));
            Step last = steps[failing];
            last.answer = silent ? QByteArray() : refusals[failing];
            script.push_back(last);
            rig.script(script);
            rig.start();
            ASSERT_TRUE(rig.ended()) << what;
            EXPECT_EQ(rig.reporter.result, DownloadResult::ChipFailed) << what;
            EXPECT_EQ(rig.reporter.statuses.back(), kTimedOut) << what;
            EXPECT_EQ(rig.reporter.lines.back(), kTimedOut) << what;
            EXPECT_EQ(
                rig.reporter.message,
                QStringLiteral("LPC通信超时!（%1时芯片没有正确应答）").arg(stages[int(failing)]))
                << what;
            EXPECT_EQ(rig.reporter.percents.back(), 0) << what;
            EXPECT_TRUE(rig.transport.scriptFinished()) << what;
            EXPECT_TRUE(rig.lineReleased()) << what;
            // A wrong answer to "?" asks again; any other wrong answer asks nothing more.
            const auto unexpected = rig.transport.unexpectedWrites();
            // The resent "?" is not in the script, so it lands among the unexpected writes.
            if (failing == 0 && !silent) {
                EXPECT_EQ(unexpected, QList<QByteArray>{"?"}) << what;
                EXPECT_TRUE(rig.reporter.statuses.contains("正在查找设备  \\")) << what;
            } else {
                EXPECT_TRUE(unexpected.isEmpty()) << what;
            }
            if (failing == 2 && !silent) {
                EXPECT_TRUE(rig.reporter.statuses.contains("波特率发送失败")) << what;
            }
            // Checked for every stage, the erase itself included, so a refused erase is never
            // reported as a success.
            EXPECT_EQ(rig.reporter.lines.contains("擦除成功"), false) << what;
        }
    }
}

TEST(Lpc2000Engine, UnknownPartIdUsesTheOtherPartsLayout) {
    const auto image = pattern(600);
    Rig rig(image);
    rig.script(handshake("12345") + writePhase(image, "12345"));
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed);
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    // handshake and writePhase look up "12345" the same way, and this check shows the prepare
    // range came from lpcOtherPart's layout.
    EXPECT_TRUE(rig.transport.writes().contains(
        "P 0 " + QByteArray(devices::lpcOtherPart().lastSector) + "\r\n"));
}

// The plan's entries answered wrongly: each is sent again whole, the 20th wrong answer to one
// entry ends the download; silence ends it with the time-out.
TEST(Lpc2000Engine, RefusedPlanEntriesAreResentThenAbort) {
    const auto image = pattern(300);
    const auto plan = writePhase(image);
    // With 300 bytes, the plan after its first entry is one write command, one data group, a
    // prepare and a copy.
    ASSERT_EQ(plan.size(), 4u); // W, data group, P, C
    struct Case {
        std::size_t entry;
        QByteArray wrong;
        int times;
        DownloadResult result;
        QString last;
    };
    const Case cases[] = {
        {0, "1\r\n", 3, DownloadResult::Programmed, kDone},                    // W refused 3 times
        {1, "RESEND\r\n", 19, DownloadResult::Programmed, kDone},              // 19 are survived
        {1, "RESEND\r\n", 20, DownloadResult::ChipFailed, "下载的过程中出错"}, // the 20th is not
        {2, "9\r\n", 20, DownloadResult::ChipFailed, "下载的过程中出错"},      // prepare
        {3, "9\r\n", 20, DownloadResult::ChipFailed, "下载的过程中出错"},      // copy to flash
        {3, "", 1, DownloadResult::ChipFailed, kTimedOut},                     // copy unanswered
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.entry) + " x" + std::to_string(c.times);
        Rig rig(image);
        auto script =
            handshake() + std::vector<Step>(plan.begin(), plan.begin() + qsizetype(c.entry));
        // Each wrong answer is paired with the entry's full bytes, so the script fails unless the
        // engine resends the whole entry every time.
        for (int i = 0; i < c.times; ++i)
            script.push_back({"wrong", plan[c.entry].write, c.wrong});
        // Only surviving cases continue; the refused entry is expected once more with its correct
        // answer, then the rest of the plan. An empty `wrong` is silence, which ends with the
        // time-out instead of a resend.
        if (c.result == DownloadResult::Programmed)
            script = script + std::vector<Step>(plan.begin() + qsizetype(c.entry), plan.end());
        rig.script(script);
        rig.start();
        ASSERT_TRUE(rig.ended()) << what;
        EXPECT_EQ(rig.reporter.result, c.result) << what;
        EXPECT_EQ(rig.reporter.lines.back(), c.last) << what;
        EXPECT_TRUE(rig.transport.scriptFinished()) << what;
        EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty()) << what;
        EXPECT_TRUE(rig.lineReleased()) << what;
    }
}

TEST(Lpc2000Engine, CancelReleasesTheLineAndSaysSo) {
    const auto image = pattern(9000);
    const auto steps = handshake() + writePhase(image);
    for (const bool duringPulse : {false, true}) {
        Rig rig(image);
        rig.engine.setReplyTimeoutMs(8000);
        rig.request.reset = {duringPulse, 300};
        // The chip goes quiet after the first data group.
        rig.script(std::vector<Step>(steps.begin(), steps.begin() + 11));
        rig.start();
        // With the reset on, cancel comes after only 20 ms of pumping, while the pulse is still
        // running; otherwise it comes once the script is used up and the engine is waiting for an
        // answer.
        if (duringPulse)
            testing_support::pumpFor(20);
        else
            ASSERT_TRUE(waitUntil([&] { return rig.transport.scriptFinished(); }, 5000));
        rig.engine.cancel();
        // The ending is reported by cancel itself, before any event loop runs.
        EXPECT_EQ(rig.reporter.endings, 1);
        EXPECT_EQ(rig.reporter.result, DownloadResult::Cancelled);
        EXPECT_EQ(rig.reporter.lines.back(), QStringLiteral("下载已取消"));
        EXPECT_TRUE(rig.lineReleased());
        EXPECT_FALSE(rig.engine.running());
        EXPECT_EQ(rig.reporter.percents.back(), 0);
        const auto writes = rig.transport.writes().size();
        // Pumping past the pulse length shows that no timer left from the pulse or the reply wait
        // writes again or reports a second ending.
        testing_support::pumpFor(400);
        EXPECT_EQ(rig.reporter.endings, 1);
        EXPECT_EQ(rig.transport.writes().size(), writes);
        rig.engine.cancel(); // nothing runs: nothing happens
        EXPECT_EQ(rig.reporter.endings, 1);
    }
}

TEST(Lpc2000Engine, AVanishedLineEndsAtOnce) {
    const auto image = pattern(600);
    Rig rig(image);
    rig.engine.setReplyTimeoutMs(8000);
    const auto steps = handshake();
    // Only sync, sync echo, crystal and unlock are scripted, so the line vanishes while the engine
    // waits at the echo-off stage.
    rig.script(std::vector<Step>(steps.begin(), steps.begin() + 4));
    rig.start();
    ASSERT_TRUE(waitUntil([&] { return rig.engine.stage() == lpc2000::Stage::EchoOff; }, 5000));
    rig.transport.vanish();
    // 500 ms against an 8000 ms reply time-out: the port error ends the run without waiting for
    // the time-out.
    ASSERT_TRUE(rig.ended(500));
    EXPECT_EQ(rig.reporter.result, DownloadResult::PortError);
    EXPECT_TRUE(rig.reporter.lines.back().startsWith(QStringLiteral("串口已断开：")));
    EXPECT_TRUE(rig.lineReleased());
}

TEST(Lpc2000Engine, VerifyReadsTheWrittenRangeBack) {
    const auto image = pattern(5001); // padded to 5004; the vector word counts as written
    const auto flash = asWritten(image);
    // The written form differs from the raw image in its first 32 bytes, so passing shows that the
    // read-back is compared with the padded, checksummed image.
    ASSERT_NE(std::vector<std::uint8_t>(flash.begin(), flash.begin() + 32),
              std::vector<std::uint8_t>(image.begin(), image.begin() + 32));
    Rig rig(image);
    rig.request.verify = true;
    auto reads = readBack(flash);
    // The chip's first group comes with a wrong checksum once: the engine asks for it again
    // and the chip sends the group (without the return code) again.
    const QByteArray group = reads[0].answer.mid(3);
    // Searching from size - 3 skips the final CRLF, so the match is the CRLF ending the last data
    // line and the checksum starts just after it.
    const qsizetype checksumAt = group.lastIndexOf("\r\n", group.size() - 3) + 2;
    const Step spoiled{"read", reads[0].write, "0\r\n" + group.left(checksumAt) + "1\r\n"};
    // The checksum "1" cannot match, so the engine's "RESEND" must get the group back whole
    // without the return code; every later step stays as readBack built it.
    reads[0] = {"read again", "RESEND\r\n", group};
    rig.script(handshake() + writePhase(image) + std::vector<Step>{spoiled} + reads);
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed)
        << rig.reporter.message.toStdString();
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    const auto at = rig.reporter.lines.indexOf(QStringLiteral("校验..."));
    ASSERT_GE(at, 0);
    EXPECT_EQ(rig.reporter.lines.mid(at), (QStringList{"校验...", "校验通过", kDone}));
    // Progress must reach 100 during the read-back.
    EXPECT_TRUE(std::find(rig.reporter.percents.begin(), rig.reporter.percents.end(), 100) !=
                rig.reporter.percents.end());
    EXPECT_TRUE(rig.lineReleased());
}

TEST(Lpc2000Engine, VerifyNamesTheFirstDifferentAddress) {
    const auto image = pattern(9000);
    auto flash = asWritten(image);
    // 4096 + 1000 = 5096 = 0x13E8, the address in the expected message; the flipped byte after it
    // shows only the first difference is named.
    flash[4096 + 1000] ^= 0x10;
    flash[4096 + 1001] ^= 0x10;
    Rig rig(image);
    rig.request.verify = true;
    auto reads = readBack(flash);
    // Nothing is read after the group holding the first difference (the second block's
    // second group).
    const std::size_t blockOneGroups = 5;
    reads.resize(blockOneGroups + 2);
    rig.script(handshake() + writePhase(image) + reads);
    rig.start();
    ASSERT_TRUE(rig.ended());
    const auto hexByte = [](int b) {
        return QString::number(b, 16).rightJustified(2, u'0').toUpper();
    };
    // The expected value comes from the written image, and the value read differs by the flipped
    // bit 0x10.
    const std::uint8_t expected = asWritten(image)[4096 + 1000];
    const QString text = QStringLiteral("校验失败：地址 0x000013E8 应为 0x%1，读出 0x%2")
                             .arg(hexByte(expected), hexByte(expected ^ 0x10));
    EXPECT_EQ(rig.reporter.result, DownloadResult::VerifyFailed);
    EXPECT_EQ(rig.reporter.message, text);
    EXPECT_EQ(rig.reporter.statuses.back(), text);
    EXPECT_EQ(rig.reporter.lines.back(), text);
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    EXPECT_TRUE(rig.lineReleased());
}

TEST(Lpc2000Engine, VerifyRefusedOrUnansweredFails) {
    const auto image = pattern(100);
    for (const QByteArray& answer : {QByteArray("19\r\n"), QByteArray()}) {
        Rig rig(image);
        rig.request.verify = true;
        // 100 bytes fit one block and one group, so a single "R 0 100" exchange covers the whole
        // check; "19" refuses it and the empty answer leaves it unanswered.
        rig.script(handshake() + writePhase(image) +
                   std::vector<Step>{{"read", "R 0 100\r\n", answer}});
        rig.start();
        ASSERT_TRUE(rig.ended());
        EXPECT_EQ(rig.reporter.result, DownloadResult::ChipFailed);
        EXPECT_EQ(rig.reporter.message,
                  answer.isEmpty() ? QStringLiteral("LPC通信超时!（校验时芯片没有正确应答）")
                                   : QStringLiteral("校验失败：芯片拒绝读取（返回 19）"));
        EXPECT_TRUE(rig.lineReleased());
    }
}

TEST(Lpc2000Engine, FileAndPortRefusalsBeforeTheChipIsTouched) {
    QTemporaryDir dir;
    const QString damaged = dir.filePath("bad.hex");
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(":0400000001020304F2\n:04000400GG020304F2\n");
    }
    struct Case {
        QString path;
        std::vector<std::uint8_t> image;
        QString message;
    };
    const Case cases[] = {
        {dir.filePath("none.hex"), {}, QStringLiteral("文件不存在")},
        {damaged, {}, QStringLiteral("HEX文件格式错误，第2行：非法字符")},
        {{},
         std::vector<std::uint8_t>(kLpcImageLimit + 1, 1),
         QStringLiteral("文件太大，不能用于500K Flash的LPC ARM（映像 512004 Byte）")},
    };
    for (const Case& c : cases) {
        Rig rig(c.image);
        rig.request.firmwarePath = c.path;
        rig.start();
        EXPECT_EQ(rig.reporter.endings, 1);
        EXPECT_EQ(rig.reporter.result, DownloadResult::FileError);
        EXPECT_EQ(rig.reporter.message, c.message);
        EXPECT_EQ(rig.reporter.lines, QStringList{c.message});
        // No open, write or line change at all: file faults are caught before the port is touched.
        EXPECT_TRUE(rig.transport.events().empty());
    }
    Rig rig(pattern(8));
    rig.transport.refuseOpen(QStringLiteral("busy"));
    rig.start();
    EXPECT_EQ(rig.reporter.endings, 1);
    EXPECT_EQ(rig.reporter.result, DownloadResult::PortError);
    // The port's refusal text is passed on unchanged as the message.
    EXPECT_EQ(rig.reporter.message, QStringLiteral("busy"));
    EXPECT_TRUE(rig.transport.writes().isEmpty());
}

// The window's way: the file is read when the chip has told its part ID.
TEST(Lpc2000Engine, FileReadAtThePartIdAsTheWindowDoes) {
    QTemporaryDir dir;
    const auto steps = handshake();
    // The first six steps run through "J", the point where this loading mode reads the file.
    const auto toPartId = std::vector<Step>(steps.begin(), steps.begin() + 6);
    {
        // Missing: the download ends with the line left open.
        Rig rig({});
        rig.engine.setFileLoading(lpc2000::FileLoading::AtPartId);
        rig.request.firmwarePath = dir.filePath("none.hex");
        rig.script(toPartId);
        rig.start();
        ASSERT_TRUE(rig.ended());
        EXPECT_EQ(rig.reporter.result, DownloadResult::FileError);
        EXPECT_EQ(rig.reporter.lines.back(), QStringLiteral("文件不存在"));
        EXPECT_TRUE(rig.transport.isOpen());
        EXPECT_FALSE(rig.engine.running());
    }
    {
        // An empty image: nothing to write, nothing erased.
        Rig rig({});
        rig.engine.setFileLoading(lpc2000::FileLoading::AtPartId);
        rig.script(toPartId);
        rig.start();
        ASSERT_TRUE(rig.ended());
        EXPECT_EQ(rig.reporter.result, DownloadResult::FileError);
        EXPECT_EQ(rig.reporter.lines.back(), QStringLiteral("文件中没有可下载的代码"));
        EXPECT_TRUE(rig.lineReleased());
        EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    }
    {
        // Larger than the part's flash: refused before the sectors are prepared.
        const auto image = pattern(33 * 1024);
        Rig rig(image);
        rig.engine.setFileLoading(lpc2000::FileLoading::AtPartId);
        rig.script(handshake("196353"));
        rig.start();
        ASSERT_TRUE(rig.ended());
        EXPECT_EQ(rig.reporter.result, DownloadResult::FileError);
        EXPECT_EQ(rig.reporter.message,
                  QStringLiteral("文件太大 (33792 Byte)，超出器件的Flash容量(32 KB)"));
        EXPECT_EQ(rig.transport.remainingExchanges(), 3); // K, P, E never asked
        EXPECT_TRUE(rig.lineReleased());
    }
}

TEST(Lpc2000Engine, WaitFactorText) {
    struct Case {
        const char* text;
        int ms;
    };
    // Text becomes a factor, then milliseconds: 5 gives 15 and 99 gives 297 (3 ms per unit), and "
    // 1 " is trimmed to 1. "x" and empty text both give the same 15 as "5", while "-4" gives 0.
    for (const Case& c : {Case{"5", 15}, Case{" 1 ", 3}, Case{"x", 15}, Case{"", 15}, Case{"-4", 0},
                          Case{"99", 297}})
        EXPECT_EQ(lpc2000::lineWaitMs(lpc2000::waitFactorFromText(c.text)), c.ms) << c.text;
}
