// The STC89 engine against a scripted newer boot loader (7.x): the recorded status frame
// at the line's pace, the session's frames in order with the line's parity and rates, the
// rate frame each crystal count calls for, and every bad answer and refusal.

#include "event_wait.h"
#include "recording_reporter.h"
#include "scripted_transport.h"
#include "stc89_v7_protocol.h"
#include "stc_engine.h"
#include "stc_newer_recorded_frames.h"

#include <gtest/gtest.h>

#include <algorithm>

using core::DownloadResult;
using core::ScriptedTransport;
using testing_support::waitUntil;
using Kind = ScriptedTransport::Event::Kind;
namespace v7 = stc::v7;

namespace {

// Adds each byte as an unsigned value from 0 to 255; the uint8_t cast keeps bytes above 0x7F from
// counting as negative chars.
unsigned sumOf(const QByteArray& bytes) {
    unsigned sum = 0;
    for (char b : bytes)
        sum += std::uint8_t(b);
    return sum;
}

// A chip frame of the newer loader: 46 B9 68, length (payload + 6), payload, two-byte sum
// of 68 through the payload, 16. `spoil` puts the sum one off.
QByteArray chipFrame(const QByteArray& payload, bool spoil = false) {
    QByteArray counted("\x68", 1);
    // The length counts every byte from 68 to the closing 16 but not the 46 B9 lead bytes: 68, two
    // length bytes, the payload, two sum bytes and 16. A one-byte payload gives 7, sent as 00 07.
    const int length = int(payload.size()) + 6;
    counted.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    // The spoiling 1 is added before the 16-bit mask, so even a true sum of FFFF comes out
    // different (0000).
    const unsigned sum = (sumOf(counted) + (spoil ? 1 : 0)) & 0xFFFF;
    counted.append(char(sum >> 8)).append(char(sum & 0xFF)).append('\x16');
    // The 46 B9 lead is put in front only after summing, which keeps it out of the checksum.
    return QByteArray::fromHex("46B9") + counted;
}

// The recorded status frame with another clock count, option byte or model.
QByteArray statusWith(int count, std::uint8_t option = 0xFD,
                      const QByteArray& magic = QByteArray::fromHex("F051")) {
    // Offset 5 skips the lead, 68 and the two length bytes, and 35 bytes stop before the sum and
    // end byte. The 43-byte frame is 5 + 35 + 3. Rebuilding through chipFrame gives the edited
    // payload a matching checksum.
    QByteArray payload = stc_recorded::stc89c52NewerStatusFrame().mid(5, 35);
    payload[1] = char(option);
    // The count goes high byte first, so 768 is written as 03 00.
    payload[13] = char(count >> 8);
    payload[14] = char(count & 0xFF);
    payload[20] = magic[0];
    payload[21] = magic[1];
    return chipFrame(payload);
}

// Gives repeatable filler; the char conversion wraps each value modulo 256. The 300-byte default
// image becomes three blocks, which progress reports as 33, 67 and 100.
QByteArray pattern(int size) {
    QByteArray data;
    for (int i = 0; i < size; ++i)
        data.append(char(i * 11 + i / 128 + 3));
    return data;
}

// `what` is the label BadAnswersEndTheirStep searches for. An empty `answer` means the chip sends
// nothing back.
struct Step {
    QString what;
    QByteArray write;
    QByteArray answer;
};

// A whole session: `status` in answer to the seek bytes, `rateFrame` as the program must
// send it for that status, then ping, erase, the blocks, the option byte and the leaving
// frame, each answered as the recorded chip answered.
std::vector<Step> sessionOf(const QByteArray& image, const QByteArray& status,
                            const QByteArray& rateFrame, std::uint8_t option) {
    // The steps are listed in the order the engine must write them; the rate frame comes right
    // after the status it was worked out for.
    std::vector<Step> steps{
        {"seek", QByteArray::fromHex("7F7F"), status},
        {"rate", rateFrame, chipFrame(QByteArray::fromHex("01"))},
        {"ping", v7::pingFrame(), chipFrame(QByteArray::fromHex("05"))},
        {"erase", v7::eraseFrame(), chipFrame(QByteArray::fromHex("03F051C5F2067C14"))},
    };
    // Each block is numbered from 0, and that number goes to blockFrame alongside the block's
    // bytes.
    const QList<QByteArray> blocks = v7::makeBlocks(image);
    for (int i = 0; i < blocks.size(); ++i)
        steps.push_back(
            {"block", v7::blockFrame(i, blocks[i]), chipFrame(QByteArray::fromHex("0254"))});
    steps.push_back({"option", v7::optionFrame(option), chipFrame(QByteArray::fromHex("0454"))});
    // The leaving frame is scripted with no answer, so the session ends on the engine's own write.
    steps.push_back({"leave", v7::leaveFrame(), {}});
    return steps;
}

// The rate frames stcgal's Stc89AProtocol formula gives: BRT = 65536 - round(f / (32 x rate))
// and the wait byte, for f = 12 x count x 1200; worked out by hand.
const QByteArray kRecordedRateFrame = QByteArray::fromHex("46B96A000A01FFFD8302F416"); // 57600

// These are the exact lines logged for the recorded session without double speed. The version and
// the 5.515M clock come from the recorded status frame, and the single-speed pair follows the
// option step.
const QStringList kWholeRun12T = {"下载目标代码",
                                  "正在连机 。。。",
                                  "连机成功! 固件版本:7.2.5C",
                                  "STC89C52/时钟频率: 5.515M",
                                  "调整波特率完成 ！",
                                  "正在发送控制信息 。。。",
                                  "发送控制信息完成 ！",
                                  "正在擦除芯片 。。。",
                                  "擦除芯片完成 ！",
                                  "正在上载数据 。。。",
                                  "设置为单倍速 ！",
                                  "设置为单倍速完成 ！",
                                  "上载数据成功 ！"};

// Keeps every identity the engine reports, so a test can require exactly one identification.
class IdentityRecorder : public Recorder {
public:
    void identified(const core::ChipIdentity& identity) override { identities.push_back(identity); }
    std::vector<core::ChipIdentity> identities;
};

// Returns events.size() when nothing matches, so comparing the result against the size tells
// whether the event happened. Empty `bytes` matches any event of the kind.
std::size_t indexOf(const std::vector<ScriptedTransport::Event>& events, Kind kind,
                    const QByteArray& bytes = {}) {
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].kind == kind && (bytes.isEmpty() || events[i].bytes == bytes)) return i;
    return events.size();
}

class Stc89NewerEngineTest : public ::testing::Test {
protected:
    // Each test begins with these short waits and a 3-second connect limit, and the fixture's
    // 300-byte image copied into the request.
    Stc89NewerEngineTest() {
        stc::StcTiming timing;
        timing.tickMs = 100;
        timing.settleMs = 1;
        timing.leaveMinMs = 1;
        timing.lineMarginMs = 0;
        engine.setTiming(timing);
        request.image.assign(image.begin(), image.end());
        request.portPath = QStringLiteral("/dev/scripted");
        request.connectLimitSeconds = 3;
    }

    // Each step becomes one expected write with its scripted answer, in vector order.
    void script(ScriptedTransport& line, const std::vector<Step>& steps) {
        for (const Step& step : steps)
            line.expect(step.write, step.answer);
    }

    // Waits up to 10 s for an ending. After every outcome it then requires a single ending, a
    // stopped engine, a closed line and no tick timer left running.
    void run(ScriptedTransport& line, IdentityRecorder& recorder) {
        engine.start(request, line, recorder);
        ASSERT_TRUE(waitUntil([&] { return recorder.endings > 0; }, 10000));
        EXPECT_EQ(recorder.endings, 1);
        EXPECT_FALSE(engine.running());
        EXPECT_FALSE(line.isOpen());
        EXPECT_FALSE(engine.tickTimerActive());
    }

    QByteArray image = pattern(300);
    core::DownloadRequest request;
    stc::StcEngine engine;
};

// At 1200 baud a byte takes 8.3 ms: the 43-byte status frame comes over many seek
// intervals, and must be kept whole with no seek bytes sent over it.
TEST_F(Stc89NewerEngineTest, RecordedStatusFrameAtTheLinePaceThenTheWholeSession) {
    // This is the fixture timing plus a 20 ms seek interval, with a 30-second connect limit. At
    // 8.3 ms a byte the frame takes about 358 ms, which spans some 18 seek intervals.
    stc::StcTiming timing;
    timing.tickMs = 100;
    timing.settleMs = 1;
    timing.leaveMinMs = 1;
    timing.lineMarginMs = 0;
    timing.seekMs = 20;
    engine.setTiming(timing);
    request.connectLimitSeconds = 30;
    ScriptedTransport line;
    IdentityRecorder recorder;
    std::vector<Step> steps =
        sessionOf(image, stc_recorded::stc89c52NewerStatusFrame(), kRecordedRateFrame, 0xFD);
    // The status frame is split into one-byte pieces with 9 ms between them, just over the byte
    // time at 1200 baud.
    QList<QByteArray> bytes;
    for (char b : stc_recorded::stc89c52NewerStatusFrame())
        bytes << QByteArray(1, b);
    line.expect(ScriptedTransport::Exchange{steps[0].write, bytes, 9});
    // The seek step is dropped because it was scripted by hand above.
    steps.erase(steps.begin());
    script(line, steps);
    run(line, recorder);

    // On failure, prints the whole log so the step that went wrong can be seen.
    EXPECT_EQ(recorder.result, DownloadResult::Programmed)
        << recorder.lines.join('\n').toStdString();
    EXPECT_EQ(recorder.lines, kWholeRun12T);
    EXPECT_TRUE(line.scriptFinished());
    EXPECT_TRUE(line.unexpectedWrites().isEmpty());
    EXPECT_EQ(engine.loader(), stc::Loader::Stc89V7);
    ASSERT_EQ(recorder.identities.size(), 1u);
    EXPECT_EQ(recorder.identities[0].partId, "F051");
    EXPECT_EQ(recorder.identities[0].partName, "STC89C52");
    EXPECT_EQ(recorder.identities[0].bootLoaderVersion, "7.2.5C");
    // Progress counts blocks the chip has acknowledged.
    EXPECT_EQ(recorder.percents, (std::vector<int>{33, 67, 100, 0}));

    // 8N1 at 1200 for the seek bytes and the status frame; even parity before the rate
    // frame; the transfer rate only once the rate frame is answered, before the ping.
    const auto& events = line.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, Kind::Open);
    EXPECT_EQ(events.front().baud, 1200u);
    EXPECT_EQ(events.front().parity, platform::Parity::None);
    // Each index is the first matching event. An absent one equals events.size(), which breaks the
    // less-than chain below.
    const std::size_t parity = indexOf(events, Kind::Parity);
    const std::size_t rateWrite = indexOf(events, Kind::Write, kRecordedRateFrame);
    const std::size_t rateChange = indexOf(events, Kind::BaudRate);
    const std::size_t ping = indexOf(events, Kind::Write, v7::pingFrame());
    ASSERT_LT(ping, events.size());
    EXPECT_EQ(events[parity].parity, platform::Parity::Even);
    EXPECT_LT(parity, rateWrite);
    EXPECT_LT(rateWrite, rateChange);
    EXPECT_LT(rateChange, ping);
    EXPECT_EQ(events[rateChange].baud, 57600u);
    // The rate is changed exactly once, with no change back before the line closes.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.kind == Kind::BaudRate; }),
              1);
    // Even parity stays set to the end of the session.
    EXPECT_EQ(line.settings().parity, platform::Parity::Even);
    EXPECT_EQ(events.back().kind, Kind::Close);
}

TEST_F(Stc89NewerEngineTest, RateFrameFollowsTheClockCountAndTheOptionTheClockMode) {
    struct C {
        const char* crystal;
        // The clock is 12 × count × 1200 Hz; for example, 768 × 14400 = 11,059,200.
        int count; // 12 x count x 1200 Hz
        std::uint8_t statusOption;
        bool sixT;
        std::uint32_t transferBaud;
        QByteArray rateFrame;
        // This is the option byte the engine must send: FC with double speed, FD without. In the
        // third case the status says FC yet FD is sent, because the sent byte follows
        // request.doubleSpeed.
        std::uint8_t option;
    };
    const C cases[] = {
        {"/时钟频率: 11.059M", 768, 0xFD, false, 115200,
         QByteArray::fromHex("46B96A000A01FFFD8202F316"), 0xFD},
        {"/时钟频率: 11.995M", 833, 0xFD, true, 38400,
         QByteArray::fromHex("46B96A000A01FFF68202EC16"), 0xFC},
        {"/时钟频率: 22.118M", 1536, 0xFC, false, 115200,
         QByteArray::fromHex("46B96A000A01FFFA8202F016"), 0xFD},
        {"/时钟频率: 32.990M", 2291, 0xFD, true, 115200,
         QByteArray::fromHex("46B96A000A01FFF78102EC16"), 0xFC},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.crystal);
        ScriptedTransport line;
        IdentityRecorder recorder;
        // The request is shared by every case, so doubleSpeed is set on each pass.
        request.doubleSpeed = c.sixT;
        script(line, sessionOf(image, statusWith(c.count, c.statusOption), c.rateFrame, c.option));
        run(line, recorder);
        EXPECT_EQ(recorder.result, DownloadResult::Programmed)
            << recorder.lines.join('\n').toStdString();
        EXPECT_TRUE(recorder.lines.contains(QStringLiteral("STC89C52") + c.crystal));
        EXPECT_TRUE(
            recorder.lines.contains(c.sixT ? "设置为双倍速完成 ！" : "设置为单倍速完成 ！"));
        EXPECT_TRUE(line.scriptFinished());
        EXPECT_TRUE(line.unexpectedWrites().isEmpty());
        const std::size_t change = indexOf(line.events(), Kind::BaudRate);
        ASSERT_LT(change, line.events().size());
        EXPECT_EQ(line.events()[change].baud, c.transferBaud);
    }
}

TEST_F(Stc89NewerEngineTest, ARateTheUserNamedIsUsedAsItIs) {
    // A named rate skips the engine's own choice. Its frame therefore differs from the 115200 one
    // used for 768 in the case above.
    request.baud = 57600;
    request.baudNamed = true;
    ScriptedTransport line;
    IdentityRecorder recorder;
    // 11.0592 MHz at 57600: N = 6.
    script(line, sessionOf(image, statusWith(768), QByteArray::fromHex("46B96A000A01FFFA8202F016"),
                           0xFD));
    run(line, recorder);
    EXPECT_EQ(recorder.result, DownloadResult::Programmed);
    EXPECT_EQ(line.events()[indexOf(line.events(), Kind::BaudRate)].baud, 57600u);
}

// A status frame spoilt on the line is no answer: the seeking goes on, and the chip sends
// its status frame again.
TEST_F(Stc89NewerEngineTest, StatusFrameWithAWrongChecksumIsNotTaken) {
    ScriptedTransport line;
    IdentityRecorder recorder;
    QByteArray spoilt = stc_recorded::stc89c52NewerStatusFrame();
    // The second-last byte is the low sum byte, so this breaks only the checksum.
    spoilt[spoilt.size() - 2] = char(spoilt[spoilt.size() - 2] + 1);
    // The first seek gets the spoilt frame, and the seek step of sessionOf gets the good one, so
    // the engine must send the seek bytes again.
    line.expect(QByteArray::fromHex("7F7F"), spoilt);
    script(line,
           sessionOf(image, stc_recorded::stc89c52NewerStatusFrame(), kRecordedRateFrame, 0xFD));
    run(line, recorder);
    EXPECT_EQ(recorder.result, DownloadResult::Programmed)
        << recorder.lines.join('\n').toStdString();
    // Counting one connect line shows the spoilt frame produced no identification.
    EXPECT_EQ(recorder.lines.count("连机成功! 固件版本:7.2.5C"), 1);
    EXPECT_TRUE(line.scriptFinished());
}

TEST_F(Stc89NewerEngineTest, BadAnswersEndTheirStep) {
    struct C {
        const char* what;
        QString step;
        int index;         // which exchange of that kind
        QByteArray answer; // empty: silence
        QString line;
        // Blocks are 33% each, so a spoilt second answer leaves 33, a silent last block 67, and a
        // bad option answer 100.
        int highestPercent; // blocks acknowledged before the end
    };
    const C cases[] = {
        {"silence after the rate frame", "rate", 0, {}, "调整波特率超时 ！", 0},
        {"rate answer spoilt", "rate", 0, chipFrame(QByteArray::fromHex("01"), true),
         "调整波特率超时 ！", 0},
        {"ping answered as another command", "ping", 0, chipFrame(QByteArray::fromHex("FF")),
         "写控制信息超时 ！", 0},
        {"erase answer spoilt", "erase", 0, chipFrame(QByteArray::fromHex("03F051"), true),
         "擦除芯片超时 ！", 0},
        {"erase answered as a ping", "erase", 0, chipFrame(QByteArray::fromHex("05")),
         "擦除芯片超时 ！", 0},
        {"second block answer spoilt", "block", 1, chipFrame(QByteArray::fromHex("0254"), true),
         "上载数据超时 ！", 33},
        {"last block unanswered", "block", 2, {}, "上载数据超时 ！", 67},
        {"option answered as a block", "option", 0, chipFrame(QByteArray::fromHex("0254")),
         "设置选项超时 ！", 100},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTransport line;
        IdentityRecorder recorder;
        std::vector<Step> steps =
            sessionOf(image, stc_recorded::stc89c52NewerStatusFrame(), kRecordedRateFrame, 0xFD);
        int seen = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // The `||` short-circuits, so `seen` counts only steps of the wanted kind; index 0 is
            // the first of them.
            if (steps[i].what != c.step || seen++ != c.index) continue;
            steps[i].answer = c.answer;
            // Every later step is cut, so any write after the failing one shows up as unexpected.
            steps.resize(i + 1);
            break;
        }
        script(line, steps);
        run(line, recorder);
        EXPECT_EQ(recorder.result, DownloadResult::ChipFailed);
        EXPECT_EQ(recorder.lines.last(), c.line);
        EXPECT_EQ(recorder.message, c.line);
        // Nothing is claimed before the chip has acknowledged it.
        EXPECT_FALSE(recorder.lines.contains("上载数据成功 ！"));
        ASSERT_FALSE(recorder.percents.empty());
        EXPECT_EQ(*std::max_element(recorder.percents.begin(), recorder.percents.end()),
                  c.highestPercent);
        // Progress goes back to 0 at the end, whatever the failure.
        EXPECT_EQ(recorder.percents.back(), 0);
        EXPECT_TRUE(line.scriptFinished());
        EXPECT_TRUE(line.unexpectedWrites().isEmpty());
        // Nothing went out after the step that failed.
        EXPECT_EQ(line.writes().size(), qsizetype(steps.size()));
    }
}

TEST_F(Stc89NewerEngineTest, RefusedBeforeAnythingIsSentAfterTheStatusFrame) {
    const QString unsupportedChip = "当前版本支持 MCU: 89C52 (固件版本 7.x) ！";
    const QString unsupportedCrystal = "当前版本支持 Oscillator: 5M ~ 40M (固件版本 7.x) ！";
    struct C {
        const char* what;
        QByteArray status;
        int imageSize;
        std::uint32_t namedBaud; // 0: none named
        QString box;             // empty: no message box
        QString line;
    };
    // A count of 333 gives 4,795,200 Hz, below 5 MHz; 3125 gives 45,000,000 Hz, above 40 MHz.
    const C cases[] = {
        {"unknown model", statusWith(768, 0xFD, QByteArray::fromHex("F052")), 300, 0,
         unsupportedChip, "未支持的 MCU ！"},
        {"4.8 MHz", statusWith(333), 300, 0, unsupportedCrystal, "未支持的 Oscillator ！"},
        {"45 MHz", statusWith(3125), 300, 0, unsupportedCrystal, "未支持的 Oscillator ！"},
        {"image over 8 KB",
         statusWith(768),
         8 * 1024 + 1,
         0,
         {},
         "程序太大 (8193 Byte)，超出 STC89C52 的 Flash 容量 (8192 Byte) ！"},
        {"115200 named on 12 MHz",
         statusWith(833),
         300,
         115200,
         {},
         "该晶振的传输波特率 115200 误差过大（芯片实际为 124950，误差 8.5%，超过 5%）！"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTransport line;
        IdentityRecorder recorder;
        QStringList boxes;
        // The lambda captures `boxes` by reference. It is disconnected after the run so a later
        // signal cannot write into a list that no longer exists.
        auto watch = QObject::connect(&engine, &stc::StcEngine::chipRefused,
                                      [&](const QString& text) { boxes << text; });
        const QByteArray data = pattern(c.imageSize);
        // Each case replaces the image, so the next case does not inherit an oversized one.
        request.image.assign(data.begin(), data.end());
        // When no rate is named, the request carries 115200 with baudNamed false.
        request.baud = c.namedBaud ? c.namedBaud : 115200;
        request.baudNamed = c.namedBaud != 0;
        line.expect(QByteArray::fromHex("7F7F"), c.status);
        run(line, recorder);
        QObject::disconnect(watch);
        // Only the oversized image counts as a file error; every other refusal is a chip failure.
        EXPECT_EQ(recorder.result,
                  c.imageSize > 8192 ? DownloadResult::FileError : DownloadResult::ChipFailed);
        EXPECT_EQ(recorder.lines.last(), c.line);
        EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList{} : QStringList{c.box});
        // Only the seek bytes went out, at 8N1.
        EXPECT_EQ(line.writes(), QList<QByteArray>{QByteArray::fromHex("7F7F")});
        // indexOf returning the size means no parity change ever happened.
        EXPECT_EQ(indexOf(line.events(), Kind::Parity), line.events().size());
    }
}

} // namespace
