// The STM32 engine against a scripted boot loader: the frames of a whole download in order,
// every refused or missing answer, answers in pieces, a line that vanishes, cancel, and the
// read-back after writing; read-out, erase only and a start address.

#include "event_wait.h"
#include "recording_reporter.h"
#include "scripted_transport.h"
#include "stm32_engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

using core::DownloadResult;
using core::ScriptedTransport;
using testing_support::waitUntil;
using Kind = ScriptedTransport::Event::Kind;

namespace {

QByteArray bytes(const stm32::Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

const QByteArray kAck("\x79", 1);
const QByteArray kNack("\x1F", 1);
const QString kTimedOut = QStringLiteral("连机失败 ！");

std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed = 0) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = std::uint8_t(i * 7 + i / 256 + seed);
    return data;
}

// One exchange of a download: what the engine writes and what the chip answers.
struct Step {
    QString what;
    QByteArray write;
    QByteArray answer;
};

// The exchanges of a whole download of `image` into a 512 KB part with 2 KB pages; with
// `verify`, the read-back of the written range follows.
std::vector<Step> downloadOf(const std::vector<std::uint8_t>& image, bool verify) {
    std::vector<Step> steps{
        {"sync", QByteArray("\x7F", 1), kAck},
        {"Get", bytes(stm32::commandFrame(0x00)),
         QByteArray::fromHex("790B22000102112131436373829279")},
        {"Get ID", bytes(stm32::commandFrame(0x02)), QByteArray::fromHex("7901041479")},
        {"Read Memory", bytes(stm32::commandFrame(0x11)), kAck},
        {"read address", bytes(stm32::addressFrame(0x1FFFF7E0)), kAck},
        {"flash size", bytes(stm32::readLengthFrame(4)), QByteArray::fromHex("790002FFFF")},
        {"Erase", bytes(stm32::commandFrame(0x43)), kAck},
        {"page list", bytes(stm32::erasePagesFrame(0, stm32::pagesFor(image.size(), 2048))), kAck},
    };
    std::size_t offset = 0;
    while (offset < image.size()) {
        const std::size_t n = std::min<std::size_t>(256, image.size() - offset);
        const auto address = std::uint32_t(0x08000000 + offset);
        steps.push_back({"Write Memory", bytes(stm32::commandFrame(0x31)), kAck});
        steps.push_back({"write address", bytes(stm32::addressFrame(address)), kAck});
        steps.push_back({"data", bytes(stm32::writeDataFrame(image.data() + offset, n)), kAck});
        offset += n;
    }
    if (verify) {
        const std::size_t written = (image.size() + 3) / 4 * 4;
        for (offset = 0; offset < written; offset += 256) {
            const std::size_t n = std::min<std::size_t>(256, written - offset);
            QByteArray flash = kAck;
            for (std::size_t i = offset; i < offset + n; ++i)
                flash.append(char(i < image.size() ? image[i] : 0xFF));
            steps.push_back({"verify Read Memory", bytes(stm32::commandFrame(0x11)), kAck});
            steps.push_back({"verify address",
                             bytes(stm32::addressFrame(std::uint32_t(0x08000000 + offset))), kAck});
            steps.push_back(
                {"verify length", bytes(stm32::readLengthFrame(std::uint8_t(n))), flash});
        }
    }
    return steps;
}

// A recorder that also keeps the steps an engine names as failed.
class StepRecorder : public Recorder {
public:
    void failedStep(const QString& step) override { failedSteps << step; }
    QStringList failedSteps;
};

struct Rig {
    ScriptedTransport transport;
    stm32::Stm32Engine engine;
    StepRecorder reporter;
    core::DownloadRequest request;

    explicit Rig(std::vector<std::uint8_t> image) {
        engine.setQuietTickMs(20); // a time-out after seven ticks: 140 ms
        request.portPath = QStringLiteral("scripted");
        request.image = std::move(image);
    }
    void script(const std::vector<Step>& steps, int pauseMs = 0) {
        for (const auto& s : steps)
            transport.expect(s.write, s.answer, pauseMs);
    }
    void start() { engine.start(request, transport, reporter); }
    bool ended(int timeoutMs = 5000) {
        return waitUntil([this] { return reporter.endings > 0; }, timeoutMs);
    }
    bool lineReleased() const {
        return !transport.isOpen() && !transport.events().empty() &&
               transport.events().back().kind == Kind::Close;
    }
};

} // namespace

TEST(Stm32Engine, WritesTheImageWithTheFramesInOrder) {
    const auto image = pattern(600);
    Rig rig(image);
    rig.script(downloadOf(image, false));
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed);
    EXPECT_EQ(rig.reporter.endings, 1);
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    EXPECT_TRUE(rig.lineReleased());
    ASSERT_FALSE(rig.transport.events().empty());
    EXPECT_EQ(rig.transport.events().front().kind, Kind::Open);
    EXPECT_EQ(rig.transport.events().front().baud, 115200u);
    EXPECT_EQ(rig.transport.settings().parity, platform::Parity::Even);
    EXPECT_EQ(rig.reporter.percents, (std::vector<int>{42, 85, 100, 0}));
    EXPECT_EQ(rig.reporter.lines,
              (QStringList{"正在查找设备。。。", "已成功连接", "Bootloader 版本 2.2",
                           "Product ID: 0414", "STM32F10xxExx 家族", "存储容量 Flash:512 KB",
                           "加载文件。。。", "文件尺寸: 600 Byte / 0 KB", "擦除页 0 .. 0",
                           "开始写入。。。", "上载完成！"}));
    EXPECT_TRUE(rig.reporter.statuses.contains("写地址: 0x08000200"));
    EXPECT_EQ(rig.reporter.statuses.back(), QStringLiteral("上载完成！"));
    EXPECT_FALSE(rig.engine.running());
}

TEST(Stm32Engine, ResetPulseBeforeAndLinesLetGoAfter) {
    const auto image = pattern(8);
    Rig rig(image);
    rig.request.reset = {true, 10};
    rig.script(downloadOf(image, false));
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed);
    std::vector<std::pair<platform::ModemLine, bool>> lines;
    for (const auto& e : rig.transport.events())
        if (e.kind == Kind::ModemLine) lines.emplace_back(e.line, e.raised);
    using platform::ModemLine;
    EXPECT_EQ(lines, (std::vector<std::pair<ModemLine, bool>>{{ModemLine::Dtr, true},
                                                              {ModemLine::Rts, true},
                                                              {ModemLine::Dtr, false},
                                                              {ModemLine::Dtr, true},
                                                              {ModemLine::Rts, false}}));
    // The sync byte goes out only after the pulse.
    const auto& events = rig.transport.events();
    const auto firstWrite = std::find_if(events.begin(), events.end(),
                                         [](const auto& e) { return e.kind == Kind::Write; });
    ASSERT_NE(firstWrite, events.end());
    EXPECT_EQ(std::count_if(events.begin(), firstWrite,
                            [](const auto& e) { return e.kind == Kind::ModemLine; }),
              3);
}

bool isWriteStep(const QString& what) {
    return what == QLatin1String("Write Memory") || what == QLatin1String("write address") ||
           what == QLatin1String("data");
}

// Every answer missing: the download waits out the quiet-line count and ends with the
// time-out, the line released, nothing written after the failing step.
TEST(Stm32Engine, EachMissingAnswerEndsWithTheTimeOut) {
    const auto image = pattern(300); // two blocks
    const auto steps = downloadOf(image, false);
    for (std::size_t failing = 0; failing < steps.size(); ++failing) {
        const std::string what = steps[failing].what.toStdString() + " silent";
        Rig rig(image);
        auto script = std::vector<Step>(steps.begin(), steps.begin() + qsizetype(failing));
        Step last = steps[failing];
        last.answer = QByteArray();
        script.push_back(last);
        rig.script(script);
        rig.start();
        ASSERT_TRUE(rig.ended()) << what;
        EXPECT_EQ(rig.reporter.result, DownloadResult::ChipFailed) << what;
        EXPECT_EQ(rig.reporter.statuses.back(), kTimedOut) << what;
        EXPECT_EQ(rig.reporter.lines.back(), kTimedOut) << what;
        EXPECT_TRUE(rig.reporter.message.startsWith(kTimedOut)) << what;
        EXPECT_EQ(rig.reporter.percents.back(), 0) << what;
        EXPECT_TRUE(rig.transport.scriptFinished()) << what;
        // An unanswered sync byte is sent again while the chip stays silent; nothing else is.
        for (const QByteArray& extra : rig.transport.unexpectedWrites())
            EXPECT_TRUE(failing == 0 && extra == QByteArray("\x7F", 1)) << what;
        EXPECT_TRUE(rig.lineReleased()) << what;
    }
}

// A missing answer names the step it belonged to, once, with the address of the block being
// written or read back.
TEST(Stm32Engine, EachMissingAnswerNamesItsStep) {
    const auto image = pattern(300); // two blocks, read back in two reads
    const auto steps = downloadOf(image, true);
    const struct {
        const char* what;
        const char* step;
        bool addressed; // the block's address follows: 256 bytes on for each block before
    } names[] = {
        {"sync", "同步", false},
        {"Get", "读取 Bootloader 版本", false},
        {"Get ID", "读取 Product ID", false},
        {"Read Memory", "读取 Flash 容量", false},
        {"read address", "读取 Flash 容量", false},
        {"flash size", "读取 Flash 容量", false},
        {"Erase", "擦除", false},
        {"page list", "擦除", false},
        {"Write Memory", "写入", true},
        {"write address", "写入", true},
        {"data", "写入", true},
        {"verify Read Memory", "校验", true},
        {"verify address", "校验", true},
        {"verify length", "校验", true},
    };
    std::map<QString, int> seen;
    for (std::size_t failing = 0; failing < steps.size(); ++failing) {
        const QString what = steps[failing].what;
        const int occurrence = seen[what]++;
        const auto name = std::find_if(std::begin(names), std::end(names),
                                       [&](const auto& n) { return what == n.what; });
        ASSERT_NE(name, std::end(names)) << what.toStdString();
        QString expected = QString::fromUtf8(name->step);
        if (name->addressed)
            expected += QStringLiteral(" 0x") + QString::number(0x08000000 + 256 * occurrence, 16)
                                                    .toUpper()
                                                    .rightJustified(8, u'0');
        SCOPED_TRACE(what.toStdString() + " #" + std::to_string(occurrence));
        Rig rig(image);
        rig.request.verify = true;
        auto script = std::vector<Step>(steps.begin(), steps.begin() + qsizetype(failing));
        Step last = steps[failing];
        last.answer = QByteArray();
        script.push_back(last);
        rig.script(script);
        rig.start();
        ASSERT_TRUE(rig.ended());
        EXPECT_EQ(rig.reporter.result, DownloadResult::ChipFailed);
        EXPECT_EQ(rig.reporter.failedSteps, QStringList{expected});
    }
}

// Every answer refused (NACK) ends its step at once, naming it: the quiet-line tick is longer
// than the wait, so no time-out can be what ends it, and nothing is sent after the refusal.
// A refused sync means the loader is synchronised already, a refused size read is worked
// around, and a refused write has a test of its own.
TEST(Stm32Engine, EachRefusedAnswerEndsAtOnceNamingTheStep) {
    const auto image = pattern(300); // two blocks, read back in two reads
    const auto steps = downloadOf(image, true);
    const struct {
        QString step;
        int occurrence; // 0: the first step of that name
        QString ending;
    } cases[] = {
        {"Get", 0, "芯片拒绝了 Get 命令 (0x00)"},
        {"Get ID", 0, "芯片拒绝了 Get ID 命令 (0x02)"},
        // The read-protected chip refuses Read Memory itself.
        {"Read Memory", 0, kTimedOut},
        {"Erase", 0, "擦除失败：芯片拒绝了擦除命令 (0x43)"},
        {"page list", 0, "擦除失败：芯片拒绝擦除第 0 页"},
        {"verify Read Memory", 0, "读出失败：芯片拒绝读出地址 0x08000000"},
        {"verify address", 0, "读出失败：芯片拒绝读出地址 0x08000000"},
        {"verify length", 0, "读出失败：芯片拒绝读出地址 0x08000000"},
        {"verify Read Memory", 1, "读出失败：芯片拒绝读出地址 0x08000100"},
        {"verify length", 1, "读出失败：芯片拒绝读出地址 0x08000100"},
    };
    for (const auto& c : cases) {
        const std::string what = c.step.toStdString() + " #" + std::to_string(c.occurrence);
        std::size_t failing = 0;
        for (int seen = -1; failing < steps.size(); ++failing)
            if (steps[failing].what == c.step && ++seen == c.occurrence) break;
        ASSERT_LT(failing, steps.size()) << what;
        Rig rig(image);
        rig.request.verify = true;
        rig.engine.setQuietTickMs(60000);
        auto script = std::vector<Step>(steps.begin(), steps.begin() + qsizetype(failing));
        Step last = steps[failing];
        last.answer = kNack;
        script.push_back(last);
        rig.script(script);
        rig.start();
        ASSERT_TRUE(rig.ended(10000)) << what;
        EXPECT_EQ(rig.reporter.result, DownloadResult::ChipFailed) << what;
        EXPECT_EQ(rig.reporter.statuses.back(), c.ending) << what;
        EXPECT_EQ(rig.reporter.lines.back(), c.ending) << what;
        EXPECT_TRUE(rig.reporter.message.startsWith(c.ending)) << what;
        if (c.ending == kTimedOut) {
            EXPECT_TRUE(rig.reporter.message.contains(QStringLiteral("读保护")))
                << rig.reporter.message.toStdString();
        }
        EXPECT_EQ(rig.reporter.percents.back(), 0) << what;
        EXPECT_TRUE(rig.transport.scriptFinished()) << what;
        EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty()) << what;
        EXPECT_TRUE(rig.lineReleased()) << what;
    }
}

// A loader that refuses to read the flash-size word (its address or its length) leaves the
// download to the part's row: it goes on at once with the largest flash of the row and says so.
TEST(Stm32Engine, ARefusedSizeReadGoesOnWithTheRowsLargestFlash) {
    const auto image = pattern(300);
    for (const QString refused : {"read address", "flash size"}) {
        std::vector<Step> steps;
        for (const Step& step : downloadOf(image, false)) {
            // Refused at its address, the length is never sent.
            if (refused == "read address" && step.what == "flash size") continue;
            steps.push_back(step);
            if (step.what == refused) steps.back().answer = kNack;
        }
        Rig rig(image);
        rig.engine.setQuietTickMs(60000);
        rig.script(steps);
        rig.start();
        ASSERT_TRUE(rig.ended(10000)) << refused.toStdString();
        EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed) << refused.toStdString();
        EXPECT_TRUE(rig.transport.scriptFinished()) << refused.toStdString();
        EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty()) << refused.toStdString();
        EXPECT_TRUE(rig.reporter.lines.contains(
            QStringLiteral("未能读出 Flash 容量，按 STM32F10x 大容量 的最大容量 512 KB 处理")))
            << rig.reporter.lines.join('\n').toStdString();
        EXPECT_FALSE(rig.reporter.lines.join('\n').contains(QStringLiteral("存储容量")));
    }
}

// A write the chip refuses ends the download at once, naming the address; nothing else is
// sent, and no time-out is waited for.
TEST(Stm32Engine, ARefusedWriteEndsAtOnceNamingTheAddress) {
    const auto image = pattern(300); // blocks at 0x08000000 and 0x08000100
    const auto steps = downloadOf(image, false);
    struct Case {
        std::size_t step; // index into steps
        const char* address;
    } cases[] = {
        {8, "0x08000000"},  // first Write Memory command
        {9, "0x08000000"},  // its address
        {10, "0x08000000"}, // its data
        {12, "0x08000100"}, // second block's address
        {13, "0x08000100"}, // the last block's data
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(isWriteStep(steps[c.step].what)) << c.step;
        Rig rig(image);
        rig.engine.setQuietTickMs(5000); // a time-out cannot be what ends it
        auto script = std::vector<Step>(steps.begin(), steps.begin() + qsizetype(c.step));
        Step last = steps[c.step];
        last.answer = kNack;
        script.push_back(last);
        rig.script(script);
        QElapsedTimer clock;
        clock.start();
        rig.start();
        ASSERT_TRUE(rig.ended()) << c.step;
        EXPECT_LT(clock.elapsed(), 4000) << c.step;
        const QString text = QStringLiteral("写入失败：芯片拒绝写入地址 ") + c.address;
        EXPECT_EQ(rig.reporter.result, DownloadResult::ChipFailed) << c.step;
        EXPECT_EQ(rig.reporter.message, text) << c.step;
        EXPECT_EQ(rig.reporter.lines.back(), text) << c.step;
        EXPECT_TRUE(rig.transport.scriptFinished()) << c.step;
        EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty()) << c.step;
        EXPECT_TRUE(rig.lineReleased()) << c.step;
    }
}

// A loader still synchronised from an earlier run answers the sync byte with NACK: the
// download goes on with Get and says why.
TEST(Stm32Engine, ANackedSyncMeansTheLoaderIsSynchronisedAlready) {
    const auto image = pattern(300);
    auto steps = downloadOf(image, false);
    steps[0].answer = kNack;
    Rig rig(image);
    // A lone NACK waits 30 ms for an ACK behind it; the first tick must come later.
    rig.engine.setQuietTickMs(60);
    rig.script(steps);
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed)
        << rig.reporter.lines.join('\n').toStdString();
    EXPECT_TRUE(rig.reporter.lines.contains(
        QStringLiteral("芯片已处于同步状态（同步字节得到 NACK），继续")));
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
}

TEST(Stm32Engine, AnswersInPiecesAreJudgedOnceWhole) {
    const auto image = pattern(600);
    Rig rig(image);
    rig.engine.setQuietTickMs(1000); // a read-back of 256 bytes byte by byte takes a while
    for (const auto& s : downloadOf(image, true)) {
        QList<QByteArray> pieces;
        for (qsizetype i = 0; i < s.answer.size(); ++i)
            pieces << s.answer.mid(i, 1);
        rig.transport.expect(s.write, pieces, 1);
    }
    rig.request.verify = true;
    rig.start();
    ASSERT_TRUE(rig.ended(10000));
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed)
        << rig.reporter.message.toStdString();
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    EXPECT_EQ(rig.reporter.lines.count(QStringLiteral("Bootloader 版本 2.2")), 1);
}

TEST(Stm32Engine, SyncAnsweredWithAGlitchBeforeTheAck) {
    const auto image = pattern(8);
    Rig rig(image);
    rig.engine.setQuietTickMs(300); // the sync's answer must come before the first tick
    auto steps = downloadOf(image, false);
    rig.transport.expect(steps[0].write, QList<QByteArray>{QByteArray(1, '\0'), kAck}, 10);
    steps.erase(steps.begin());
    rig.script(steps);
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed);
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
}

TEST(Stm32Engine, AVanishedLineEndsAtOnce) {
    const auto image = pattern(600);
    Rig rig(image);
    const auto steps = downloadOf(image, false);
    rig.script(std::vector<Step>(steps.begin(), steps.begin() + 9)); // to the first write cmd
    rig.start();
    ASSERT_TRUE(waitUntil([&] { return rig.engine.step() == stm32::Step::WriteAddress; }, 5000));
    rig.transport.vanish();
    ASSERT_TRUE(rig.ended(500)); // long before a time-out
    EXPECT_EQ(rig.reporter.result, DownloadResult::PortError);
    EXPECT_TRUE(rig.reporter.statuses.back().startsWith(QStringLiteral("串口已断开：")));
    EXPECT_TRUE(rig.lineReleased());
}

TEST(Stm32Engine, CancelReleasesTheLineAndSaysSo) {
    const auto image = pattern(2000);
    const auto steps = downloadOf(image, false);
    // Mid-download (the chip goes quiet after a few blocks), and during the reset pulse.
    for (const bool duringPulse : {false, true}) {
        Rig rig(image);
        rig.request.reset = {duringPulse, 200};
        rig.script(std::vector<Step>(steps.begin(), steps.begin() + 14));
        rig.start();
        if (duringPulse)
            testing_support::pumpFor(20);
        else
            ASSERT_TRUE(waitUntil([&] { return rig.transport.scriptFinished(); }, 5000));
        rig.engine.cancel();
        EXPECT_EQ(rig.reporter.endings, 1);
        EXPECT_EQ(rig.reporter.result, DownloadResult::Cancelled);
        EXPECT_TRUE(rig.lineReleased());
        EXPECT_FALSE(rig.engine.running());
        EXPECT_EQ(rig.reporter.percents.back(), 0);
        // Nothing more after the end: no time-out, no late sync byte.
        const auto writes = rig.transport.writes().size();
        testing_support::pumpFor(300);
        EXPECT_EQ(rig.reporter.endings, 1);
        EXPECT_EQ(rig.transport.writes().size(), writes);
        rig.engine.cancel(); // nothing runs: nothing happens
        EXPECT_EQ(rig.reporter.endings, 1);
    }
}

TEST(Stm32Engine, VerifyReadsTheWrittenRangeBack) {
    const auto image = pattern(601); // the last block padded to whole words with 0xFF
    Rig rig(image);
    rig.request.verify = true;
    rig.script(downloadOf(image, true));
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed)
        << rig.reporter.message.toStdString();
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    EXPECT_TRUE(rig.reporter.statuses.contains(QStringLiteral("校验...")));
    const auto at = rig.reporter.lines.indexOf(QStringLiteral("校验..."));
    ASSERT_GE(at, 0);
    EXPECT_EQ(rig.reporter.lines.mid(at), (QStringList{"校验...", "校验通过", "上载完成！"}));
    // Written, then read back from the start: the read-back runs over the 604 bytes written.
    EXPECT_EQ(rig.reporter.percents, (std::vector<int>{42, 85, 100, 0, 42, 84, 100, 0}));
}

TEST(Stm32Engine, VerifyNamesTheFirstDifferentAddress) {
    const auto image = pattern(600);
    auto steps = downloadOf(image, true);
    // The second read-back (from 0x08000100) differs at offset 300 and 301.
    auto& second = steps[steps.size() - 4];
    ASSERT_EQ(second.what, QStringLiteral("verify length"));
    second.answer[1 + 300 - 256] = char(second.answer[1 + 300 - 256] ^ 0x40);
    second.answer[1 + 301 - 256] = char(second.answer[1 + 301 - 256] ^ 0x40);
    steps.resize(steps.size() - 3); // nothing is read after the mismatch
    Rig rig(image);
    rig.request.verify = true;
    rig.script(steps);
    rig.start();
    ASSERT_TRUE(rig.ended());
    const std::uint8_t expected = image[300];
    const auto hexByte = [](int b) {
        return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    };
    const QString text = QStringLiteral("校验失败：地址 0x0800012C 应为 0x%1，读出 0x%2")
                             .arg(hexByte(expected), hexByte(expected ^ 0x40));
    EXPECT_EQ(rig.reporter.result, DownloadResult::VerifyFailed);
    EXPECT_EQ(rig.reporter.message, text);
    EXPECT_EQ(rig.reporter.statuses.back(), text);
    EXPECT_EQ(rig.reporter.lines.back(), text);
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    EXPECT_TRUE(rig.lineReleased());
}

TEST(Stm32Engine, FileAndPortRefusalsEndBeforeTheChipIsTouched) {
    {
        Rig rig({});
        rig.request.firmwarePath = QStringLiteral("/nonexistent/fw.bin");
        rig.start();
        EXPECT_EQ(rig.reporter.endings, 1);
        EXPECT_EQ(rig.reporter.result, DownloadResult::FileError);
        EXPECT_EQ(rig.reporter.message, QStringLiteral("文件不存在"));
        EXPECT_TRUE(rig.transport.events().empty());
    }
    {
        Rig rig(pattern(8));
        rig.transport.refuseOpen(QStringLiteral("busy"));
        rig.start();
        EXPECT_EQ(rig.reporter.endings, 1);
        EXPECT_EQ(rig.reporter.result, DownloadResult::PortError);
        EXPECT_EQ(rig.reporter.message, QStringLiteral("busy"));
        EXPECT_TRUE(rig.transport.writes().isEmpty());
    }
    {
        // Larger than the flash-size word says: refused before the Erase command, so the
        // loader is left waiting for a command, not inside one.
        const auto image = pattern(513 * 1024);
        Rig rig(image);
        auto steps = downloadOf(image, false);
        steps.resize(6); // to the flash-size read
        rig.script(steps);
        rig.start();
        ASSERT_TRUE(rig.ended());
        EXPECT_EQ(rig.reporter.result, DownloadResult::FileError);
        EXPECT_EQ(rig.reporter.message,
                  QStringLiteral("文件太大 (525312 Byte)，超出芯片 Flash 容量 (512 KB)"));
        EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
        EXPECT_TRUE(rig.lineReleased());
    }
}

namespace {

// The steps up to the flash-size word, as every operation begins.
std::vector<Step> identificationSteps() {
    auto steps = downloadOf({}, false);
    steps.resize(6);
    return steps;
}

// Read Memory of `length` bytes from `base`, 256 at a time, answered with `flash`.
void appendReads(std::vector<Step>& steps, std::uint32_t base,
                 const std::vector<std::uint8_t>& flash) {
    for (std::size_t offset = 0; offset < flash.size(); offset += 256) {
        const std::size_t n = std::min<std::size_t>(256, flash.size() - offset);
        QByteArray answer = kAck;
        answer.append(reinterpret_cast<const char*>(flash.data() + offset), qsizetype(n));
        steps.push_back({"Read Memory", bytes(stm32::commandFrame(0x11)), kAck});
        steps.push_back(
            {"read address", bytes(stm32::addressFrame(base + std::uint32_t(offset))), kAck});
        steps.push_back({"read length", bytes(stm32::readLengthFrame(std::uint8_t(n))), answer});
    }
}

} // namespace

TEST(Stm32Engine, ReadOutWritesTheFlashToTheFile) {
    QTemporaryDir dir;
    const QString out = dir.filePath("read.bin");
    const auto flash = pattern(700, 9);
    struct Case {
        std::optional<std::uint32_t> start;
        std::uint32_t base;
    } cases[] = {{std::nullopt, 0x08000000}, {0x08004000, 0x08004000}};
    for (const auto& c : cases) {
        auto steps = identificationSteps();
        appendReads(steps, c.base, flash);
        Rig rig({});
        rig.request.operation = core::DownloadOperation::Read;
        rig.request.readPath = out;
        rig.request.readLength = std::uint32_t(flash.size());
        rig.request.startAddress = c.start;
        rig.script(steps);
        rig.start();
        ASSERT_TRUE(rig.ended());
        EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed)
            << rig.reporter.message.toStdString();
        EXPECT_TRUE(rig.transport.scriptFinished());
        EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray read = file.readAll();
        EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.end()), flash);
    }
}

TEST(Stm32Engine, AReadOutThatFailsLeavesNoFile) {
    QTemporaryDir dir;
    const QString out = dir.filePath("read.bin");
    auto steps = identificationSteps();
    appendReads(steps, 0x08000000, pattern(512));
    steps.back().answer = QByteArray(); // the chip goes silent before the second block
    Rig rig({});
    rig.request.operation = core::DownloadOperation::Read;
    rig.request.readPath = out;
    rig.request.readLength = 512;
    rig.script(steps);
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::ChipFailed);
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST(Stm32Engine, EraseOnlyErasesTheWholeFlashAndWritesNothing) {
    auto steps = identificationSteps();
    steps.push_back({"Erase", bytes(stm32::commandFrame(0x43)), kAck});
    steps.push_back({"global erase", bytes(stm32::globalEraseFrame()), kAck});
    Rig rig({});
    rig.request.operation = core::DownloadOperation::EraseOnly;
    rig.script(steps);
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed);
    EXPECT_EQ(rig.reporter.message, QStringLiteral("擦除完成！"));
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
}

TEST(Stm32Engine, AStartAddressWritesBehindItAndErasesOnlyThosePages) {
    const auto image = pattern(300);
    const std::uint32_t start = 0x08001000; // page 2 of the 2 KB pages of this part
    auto steps = identificationSteps();
    steps.push_back({"Erase", bytes(stm32::commandFrame(0x43)), kAck});
    steps.push_back({"page list", bytes(stm32::erasePagesFrame(2, 1)), kAck});
    for (std::size_t offset = 0; offset < image.size(); offset += 256) {
        const std::size_t n = std::min<std::size_t>(256, image.size() - offset);
        steps.push_back({"Write Memory", bytes(stm32::commandFrame(0x31)), kAck});
        steps.push_back(
            {"write address", bytes(stm32::addressFrame(start + std::uint32_t(offset))), kAck});
        steps.push_back({"data", bytes(stm32::writeDataFrame(image.data() + offset, n)), kAck});
    }
    Rig rig(image);
    rig.request.startAddress = start;
    rig.script(steps);
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed)
        << rig.reporter.message.toStdString();
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
}

TEST(Stm32Engine, AStartAddressInsideAPageIsRefusedBeforeTheErase) {
    Rig rig(pattern(300));
    rig.request.startAddress = 0x08000400; // inside page 0 of 2 KB
    rig.script(identificationSteps());
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::FileError);
    EXPECT_EQ(rig.reporter.message,
              QStringLiteral("起始地址 0x08000400 不在页边界上（页大小 2048 Byte）"));
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
}

// An STM32F407 (product ID 0x413): its loader lists Extended Erase only; the flash size is
// read where the F4 keeps it, and only the two 16 KB sectors the image covers are erased,
// with two-byte sector numbers.
TEST(Stm32Engine, AnF4IsErasedSectorBySectorWithExtendedErase) {
    const auto image = pattern(16 * 1024 + 1001);
    std::vector<Step> steps{
        {"sync", QByteArray("\x7F", 1), kAck},
        {"Get", QByteArray::fromHex("00FF"), QByteArray::fromHex("790B31000102112131446373829279")},
        {"Get ID", QByteArray::fromHex("02FD"), QByteArray::fromHex("7901041379")},
        {"Read Memory", QByteArray::fromHex("11EE"), kAck},
        {"read address", QByteArray::fromHex("1FFF7A22B8"), kAck},
        {"flash size", QByteArray::fromHex("03FC"), QByteArray::fromHex("790004FFFF")},
        {"Extended Erase", QByteArray::fromHex("44BB"), kAck},
        {"sectors 0 and 1", QByteArray::fromHex("00010000000100"), kAck},
    };
    for (std::size_t offset = 0; offset < image.size(); offset += 256) {
        const std::size_t n = std::min<std::size_t>(256, image.size() - offset);
        steps.push_back({"Write Memory", QByteArray::fromHex("31CE"), kAck});
        steps.push_back({"write address",
                         bytes(stm32::addressFrame(std::uint32_t(0x08000000 + offset))), kAck});
        steps.push_back({"data", bytes(stm32::writeDataFrame(image.data() + offset, n)), kAck});
    }
    Rig rig(image);
    rig.script(steps);
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::Programmed)
        << rig.reporter.message.toStdString();
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    EXPECT_EQ(rig.reporter.lines.mid(3, 4),
              (QStringList{"Product ID: 0413", "存储容量 Flash:1024 KB",
                           "芯片: STM32F40xxx/41xxx (0x413)，Flash 1024 KB", "加载文件。。。"}));
    EXPECT_TRUE(rig.reporter.lines.contains(QStringLiteral("擦除扇区 0 .. 1")));
}

// A product ID outside the table whose loader takes only Extended Erase: nothing tells its
// pages or sectors, so nothing is erased or written.
TEST(Stm32Engine, AnUnknownPartWithOnlyExtendedEraseIsLeftAlone) {
    Rig rig(pattern(300));
    rig.script({
        {"sync", QByteArray("\x7F", 1), kAck},
        {"Get", QByteArray::fromHex("00FF"), QByteArray::fromHex("790B31000102112131446373829279")},
        {"Get ID", QByteArray::fromHex("02FD"), QByteArray::fromHex("7901099979")},
    });
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.reporter.result, DownloadResult::ChipFailed);
    EXPECT_EQ(rig.reporter.message,
              QStringLiteral("未知的设备 (Product ID 0x0999)：不知道它的 Flash 页或扇区，"
                             "没有擦除或写入任何内容"));
    EXPECT_TRUE(rig.reporter.lines.contains(QStringLiteral("未知的设备")));
    EXPECT_TRUE(rig.transport.scriptFinished());
    EXPECT_TRUE(rig.transport.unexpectedWrites().isEmpty());
    EXPECT_TRUE(rig.lineReleased());
}
