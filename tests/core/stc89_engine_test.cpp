// The STC89 engine against a scripted boot loader: the frames of a whole download in order,
// each refused or missing answer, answers in pieces, the port, the file, and cancel.

#include "event_wait.h"
#include "recording_reporter.h"
#include "scripted_transport.h"
#include "stc_engine.h"
#include "stc_protocol.h"
#include "stc_recorded_frames.h"
#include "stc_whole_run_lines.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using core::DownloadResult;
using core::ScriptedTransport;
using testing_support::waitUntil;
using Kind = ScriptedTransport::Event::Kind;

namespace {

QByteArray hex(const QString& text) {
    return stc::fromHexText(text);
}

// A chip frame: 68, length from the 68 through the 16, payload, checksum, 16; with
// `frameStart` the 46 B9 in front.
QByteArray chipFrame(const QByteArray& payload, bool frameStart = true) {
    QByteArray frame("\x68", 1);
    const int length = int(payload.size()) + 5;
    frame.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    unsigned sum = 0;
    for (char b : frame)
        sum += std::uint8_t(b);
    frame.append(char(sum & 0xFF)).append('\x16');
    return frameStart ? QByteArray::fromHex("46B9") + frame : frame;
}

// A 28-byte status frame of an STC89C52RC (or `model`) on an 11.0592 MHz crystal in 12T:
// the clock count of a 0x7F at 1200 baud is 11059200 x 7 / (12 x 1200) = 5376.
QByteArray statusFrame(bool frameStart, const QByteArray& model = QByteArray::fromHex("F00282")) {
    QByteArray payload("\x00", 1);
    for (int i = 0; i < 8; ++i)
        payload.append(QByteArray::fromHex("1500"));
    payload.append('\x43').append('A').append('\xFD').append(model);
    return chipFrame(payload, frameStart);
}

// The 59-byte shape a real STC89C52RC sends (see stc_recorded_frames.h), with the clock
// count of an 11.0592 MHz crystal at 1200 baud.
QByteArray longStatusFrame() {
    QByteArray payload("\x00", 1);
    for (int i = 0; i < 8; ++i)
        payload.append(QByteArray::fromHex("1500"));
    payload.append(QByteArray::fromHex("4343FDF00282")).append(QByteArray(31, '\0'));
    return chipFrame(payload, false);
}

QByteArray pattern(int size) {
    QByteArray data;
    for (int i = 0; i < size; ++i)
        data.append(char(i * 7 + i / 128 + 1));
    return data;
}

// One exchange: what the engine writes and what the chip answers.
struct Step {
    QString what;
    QByteArray write;
    QByteArray answer;
    int pauseMs = 0;
};

// The chip answers the baud-setting frames only at the transfer rate, after the engine has
// let each frame leave the line at 1200 baud.
constexpr int kBaudAnswerPauseMs = 200;

std::vector<Step> downloadOf(const QByteArray& image, bool statusFrameStart, bool sixT) {
    const QByteArray ack = chipFrame(QByteArray::fromHex("80"));
    std::vector<Step> steps{
        {"seek", hex("7F7F"), statusFrame(statusFrameStart)},
        {"baud 1", hex("46B96A000C8FFFFD00062881B016"), chipFrame(QByteArray::fromHex("8F")),
         kBaudAnswerPauseMs},
        {"baud 2", hex("46B96A000B8EFFFD0006282D16"), chipFrame(QByteArray::fromHex("8E")),
         kBaudAnswerPauseMs},
    };
    for (int i = 0; i < 5; ++i)
        steps.push_back({"control", hex(stc::kControlFrame), ack});
    steps.push_back({"erase", hex("46B96A000D84053333333333333216"), ack});
    const QStringList blocks = stc::makeStcBlocks(image);
    for (int i = 0; i < blocks.size(); ++i) {
        QByteArray sum("\x80", 1);
        sum.append(char(stc::blockDataSum(hex(blocks[i]))));
        steps.push_back({"block", hex(stc::dataBlockFrame(i, blocks[i])), chipFrame(sum)});
    }
    steps.push_back({"option",
                     hex(sixT ? stc::kOptionDoubleSpeedFrame : stc::kOptionSingleSpeedFrame),
                     chipFrame(QByteArray::fromHex("8D"))});
    steps.push_back({"final", hex(stc::kFinalFrame), chipFrame(QByteArray::fromHex("50"))});
    steps.push_back({"end", hex(stc::kEndFrame), {}});
    return steps;
}

// The exchanges of `steps` up to the `index`-th one named `what`, which the chip answers
// with `answer` (nothing: it stays silent there), played on `line`.
void scriptUpTo(std::vector<Step> steps, const QString& what, int index, const QByteArray& answer,
                ScriptedTransport& line) {
    int seen = 0;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].what == what && seen++ == index) cut = i;
    steps[cut].answer = answer;
    steps.resize(cut + 1);
    for (const Step& step : steps)
        line.expect(step.write, step.answer, step.pauseMs);
}

class Stc89EngineTest : public ::testing::Test {
protected:
    Stc89EngineTest() {
        stc::StcTiming timing;
        // Short enough for quick time-outs, long enough that six ticks (a baud answer's
        // limit) stay well clear of the chip's 200 ms pause on a loaded machine.
        timing.tickMs = 100;
        timing.settleMs = 1;
        timing.leaveMinMs = 1;
        timing.lineMarginMs = 0;
        engine.setTiming(timing);
        request.image.assign(image.begin(), image.end());
        request.portPath = QStringLiteral("/dev/scripted");
        request.connectLimitSeconds = 3;
    }

    void script(const std::vector<Step>& steps) {
        for (const Step& step : steps)
            line.expect(step.write, step.answer, step.pauseMs);
    }

    // Runs the engine until it reports its end.
    void run() {
        engine.start(request, line, reporter);
        ASSERT_TRUE(waitUntil([this] { return reporter.endings > 0; }, 10000));
        EXPECT_EQ(reporter.endings, 1);
        EXPECT_FALSE(engine.running());
        EXPECT_FALSE(line.isOpen());
        EXPECT_FALSE(engine.seekTimerActive());
        EXPECT_FALSE(engine.tickTimerActive());
    }

    QByteArray image = pattern(300);
    core::DownloadRequest request;
    ScriptedTransport line;
    stc::StcEngine engine;
    Recorder reporter;
};

class Stc89EngineShapes : public Stc89EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Stc89EngineShapes, WholeDownloadInOrder) {
    script(downloadOf(image, GetParam(), false));
    run();
    EXPECT_EQ(reporter.result, DownloadResult::Programmed);
    EXPECT_EQ(reporter.message, "上载数据成功 ！");
    EXPECT_EQ(reporter.lines, stc_lines::kWholeRun12T);
    EXPECT_TRUE(line.scriptFinished());
    // Seek bytes sent after the status frame came would show here.
    EXPECT_TRUE(line.unexpectedWrites().isEmpty());
    EXPECT_EQ(reporter.percents, (std::vector<int>{33, 67, 100, 0}));
    // 1200 baud for the handshake, the transfer rate for each answer to a baud frame.
    std::vector<std::uint32_t> rates;
    for (const auto& e : line.events())
        if (e.kind == Kind::Open || e.kind == Kind::BaudRate) rates.push_back(e.baud);
    EXPECT_EQ(rates, (std::vector<std::uint32_t>{1200, 115200, 1200, 115200}));
    EXPECT_EQ(line.events().back().kind, Kind::Close);
    EXPECT_EQ(line.settings().parity, platform::Parity::None);
    EXPECT_EQ(engine.lastResponse(), stc::toHexText(chipFrame(QByteArray::fromHex("50"), false)));
}

std::string shapeName(const ::testing::TestParamInfo<bool>& shape) {
    return shape.param ? "WithFrameStart" : "WithoutFrameStart";
}

INSTANTIATE_TEST_SUITE_P(StatusFrame, Stc89EngineShapes, ::testing::Bool(), shapeName);

TEST_F(Stc89EngineTest, SixTSendsTheDoubleSpeedOption) {
    request.doubleSpeed = true;
    script(downloadOf(image, false, true));
    run();
    EXPECT_EQ(reporter.result, DownloadResult::Programmed);
    EXPECT_TRUE(reporter.lines.contains("设置为双倍速 ！"));
    EXPECT_TRUE(reporter.lines.contains("设置为双倍速完成 ！"));
    EXPECT_TRUE(line.writes().contains(hex(stc::kOptionDoubleSpeedFrame)));
}

TEST_F(Stc89EngineTest, VerifySaysThereIsNoReadCommandAndStillSucceeds) {
    request.verify = true;
    script(downloadOf(image, false, false));
    run();
    EXPECT_EQ(reporter.result, DownloadResult::Programmed);
    const QString noReadBack =
        QStringLiteral("STC89 的引导程序没有读出命令，无法校验；已逐块检查芯片的应答。");
    // Said once, after the last block's answer and before the option.
    EXPECT_EQ(reporter.lines.count(noReadBack), 1);
    EXPECT_EQ(reporter.lines.indexOf(noReadBack) + 1, reporter.lines.indexOf("设置为单倍速 ！"));
}

TEST_F(Stc89EngineTest, AnswersInPiecesWithNoiseBeforeThemStillSucceed) {
    const std::vector<Step> steps = downloadOf(image, true, false);
    for (const Step& step : steps) {
        if (step.answer.isEmpty() || step.what == "seek") {
            line.expect(step.write, step.answer, step.pauseMs);
            continue;
        }
        // A stray 0x16 and a 0x68 whose length points at no 0x16 in front, then the frame
        // in two pieces.
        const QByteArray noisy = QByteArray::fromHex("16680016") + step.answer;
        line.expect(ScriptedTransport::Exchange{
            step.write, {noisy.left(6), noisy.mid(6)}, std::max(step.pauseMs, 5)});
    }
    run();
    EXPECT_EQ(reporter.result, DownloadResult::Programmed)
        << reporter.lines.join('\n').toStdString();
    EXPECT_TRUE(line.scriptFinished());
}

// At 1200 baud a byte takes 8.3 ms: a status frame arrives over many seek intervals of
// 20 ms. It must be kept until it is whole, and no seek bytes go over it meanwhile.
TEST_F(Stc89EngineTest, StatusFrameArrivingByteByByteAtTheLinePace) {
    stc::StcTiming timing;
    timing.tickMs = 100;
    timing.settleMs = 1;
    timing.leaveMinMs = 1;
    timing.lineMarginMs = 0;
    timing.seekMs = 20; // the real seek interval
    engine.setTiming(timing);
    request.connectLimitSeconds = 30;
    constexpr int kByteMs = 9; // a little over one byte's time at 1200 baud
    struct Shape {
        const char* what;
        QByteArray status;
    };
    const Shape shapes[] = {
        {"28 bytes", statusFrame(false)},
        {"28 bytes with frame start", statusFrame(true)},
        {"59 bytes as a real chip sent it, with frame start",
         stc_recorded::kFrameStart + longStatusFrame()},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        ScriptedTransport paced;
        Recorder recorder;
        std::vector<Step> steps = downloadOf(image, false, false);
        QList<QByteArray> bytes;
        for (char b : shape.status)
            bytes << QByteArray(1, b);
        paced.expect(ScriptedTransport::Exchange{steps[0].write, bytes, kByteMs});
        steps.erase(steps.begin());
        for (const Step& step : steps)
            paced.expect(step.write, step.answer, step.pauseMs);
        engine.start(request, paced, recorder);
        ASSERT_TRUE(waitUntil([&] { return recorder.endings > 0; }, 20000));
        EXPECT_EQ(recorder.result, DownloadResult::Programmed)
            << recorder.lines.join('\n').toStdString();
        EXPECT_TRUE(paced.scriptFinished());
        EXPECT_TRUE(paced.unexpectedWrites().isEmpty());
        EXPECT_EQ(engine.lastResponse(),
                  stc::toHexText(chipFrame(QByteArray::fromHex("50"), false)));
    }
}

// A 0x68 whose length field says no frame of the boot loader is noise: seeking goes on.
TEST_F(Stc89EngineTest, NoiseThatLooksLikeNoFrameDoesNotStopTheSeeking) {
    stc::StcTiming timing;
    timing.tickMs = 100;
    timing.settleMs = 1;
    timing.seekMs = 20;
    engine.setTiming(timing);
    request.connectLimitSeconds = 5; // five ticks of 100 ms
    line.expect(hex("7F7F"), QByteArray::fromHex("00680FFF"));
    run();
    EXPECT_EQ(reporter.message, "连接超时 ！");
    // Seeking went on after the noise, every 20 ms for half a second.
    EXPECT_GE(line.writes().size(), 10);
}

// A frame start that stops arriving is given up after two seek intervals: seeking goes on.
TEST_F(Stc89EngineTest, ABegunFrameThatStopsGrowingIsGivenUp) {
    stc::StcTiming timing;
    timing.tickMs = 100;
    timing.settleMs = 1;
    timing.seekMs = 20;
    engine.setTiming(timing);
    request.connectLimitSeconds = 5;
    line.expect(hex("7F7F"), QByteArray::fromHex("46B9"));
    run();
    EXPECT_EQ(reporter.message, "连接超时 ！");
    EXPECT_GE(line.writes().size(), 10);
}

TEST_F(Stc89EngineTest, NoStatusFrameWithinTheConnectLimit) {
    request.connectLimitSeconds = 2;
    run();
    EXPECT_EQ(reporter.result, DownloadResult::ChipFailed);
    EXPECT_EQ(reporter.lines.last(), "连接超时 ！");
    EXPECT_EQ(reporter.message, "连接超时 ！");
    EXPECT_EQ(engine.stage(), stc::Stage::Connecting);
    // Only seek bytes went out, every 20 ms.
    const QList<QByteArray> writes = line.writes();
    ASSERT_GE(writes.size(), 3);
    for (const QByteArray& w : writes)
        EXPECT_EQ(w, hex("7F7F"));
}

TEST_F(Stc89EngineTest, UnsupportedChipOrCrystalIsRefusedBeforeAnythingIsSent) {
    struct C {
        const char* what;
        QByteArray status;
        QString box;
        QString line;
    };
    const C cases[] = {
        {"unknown model", statusFrame(false, QByteArray::fromHex("F00382")),
         "当前版本支持 MCU: 89C51RC/89C52RC/89C55RD+/89C516RD+ ！", "未支持的 MCU ！"},
        // The recorded frame's clock count read at 1200 baud fits no crystal of the table.
        {"recorded frame at 1200 baud", stc_recorded::stc89c52rcStatusFrame(),
         "当前版本支持 Oscillator: 11.0592/12.00/18.432/22.1184/24.00/36.864 ！",
         "未支持的 Oscillator ！"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTransport fresh;
        Recorder recorder;
        QStringList boxes;
        auto watch =
            QObject::connect(&engine, &stc::StcEngine::chipRefused, [&](const QString& text) {
                boxes << text;
                // The box comes before the line.
                EXPECT_FALSE(recorder.lines.contains(c.line));
            });
        fresh.expect(hex("7F7F"), c.status);
        engine.start(request, fresh, recorder);
        ASSERT_TRUE(waitUntil([&] { return (recorder.endings > 0); }, 5000));
        QObject::disconnect(watch);
        EXPECT_EQ(recorder.result, DownloadResult::ChipFailed);
        EXPECT_EQ(boxes, QStringList{c.box});
        EXPECT_EQ(recorder.lines.last(), c.line);
        EXPECT_EQ(fresh.writes().size(), 1);
        EXPECT_FALSE(fresh.isOpen());
    }
}

TEST_F(Stc89EngineTest, RefusedAnswersEndTheDownload) {
    struct C {
        QString step;
        int index; // which exchange of that kind
        QByteArray answer;
        QString line;
    };
    const C cases[] = {
        {"erase", 0, chipFrame(QByteArray::fromHex("81")), "擦除芯片失败 ！"},
        {"block", 1, chipFrame(QByteArray::fromHex("8000")),
         "上载数据失败：芯片未确认地址 0080 的数据块 ！"},
        {"option", 0, chipFrame(QByteArray::fromHex("80")), "设置选项失败 ！"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        ScriptedTransport fresh;
        Recorder recorder;
        scriptUpTo(downloadOf(image, false, false), c.step, c.index, c.answer, fresh);
        engine.start(request, fresh, recorder);
        ASSERT_TRUE(waitUntil([&] { return (recorder.endings > 0); }, 5000));
        EXPECT_EQ(recorder.result, DownloadResult::ChipFailed);
        EXPECT_EQ(recorder.lines.last(), c.line);
        EXPECT_EQ(recorder.percents.back(), 0);
        EXPECT_TRUE(fresh.unexpectedWrites().isEmpty());
        EXPECT_FALSE(fresh.isOpen());
    }
}

TEST_F(Stc89EngineTest, SilenceAtEachStepGivesThatStepsTimeoutText) {
    struct C {
        QString step;
        int index;
        QString line;
    };
    const C cases[] = {
        {"baud 1", 0, "调整波特率一超时 ！"}, {"baud 2", 0, "调整波特率二超时 ！"},
        {"control", 3, "写控制信息超时 ！"},  {"erase", 0, "擦除芯片超时 ！"},
        {"block", 2, "上载数据超时 ！"},      {"option", 0, "设置选项超时 ！"},
        {"final", 0, "设置选项超时 ！"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.line.toStdString() + " at " + c.step.toStdString());
        ScriptedTransport fresh;
        Recorder recorder;
        scriptUpTo(downloadOf(image, true, false), c.step, c.index, {}, fresh);
        engine.start(request, fresh, recorder);
        ASSERT_TRUE(waitUntil([&] { return (recorder.endings > 0); }, 5000));
        EXPECT_EQ(recorder.result, DownloadResult::ChipFailed);
        EXPECT_EQ(recorder.lines.last(), c.line);
        EXPECT_EQ(recorder.message, c.line);
        EXPECT_TRUE(fresh.scriptFinished());
        EXPECT_TRUE(fresh.unexpectedWrites().isEmpty());
        EXPECT_FALSE(fresh.isOpen());
        EXPECT_FALSE(engine.tickTimerActive());
    }
}

TEST_F(Stc89EngineTest, CancelMidDownloadReleasesTheLine) {
    // The second block is never answered.
    scriptUpTo(downloadOf(image, false, false), "block", 1, {}, line);
    engine.start(request, line, reporter);
    ASSERT_TRUE(waitUntil([this] { return line.scriptFinished(); }, 5000));
    engine.cancel();
    EXPECT_TRUE(reporter.endings > 0);
    EXPECT_EQ(reporter.result, DownloadResult::Cancelled);
    EXPECT_EQ(reporter.lines.last(), "下载已取消");
    EXPECT_FALSE(line.isOpen());
    const auto writesBefore = line.writes().size();
    testing_support::pumpFor(300);
    EXPECT_EQ(line.writes().size(), writesBefore);
    EXPECT_EQ(reporter.endings, 1);
    // A second cancel does nothing.
    engine.cancel();
    EXPECT_EQ(reporter.endings, 1);
}

TEST_F(Stc89EngineTest, CancelWhileConnecting) {
    engine.start(request, line, reporter);
    ASSERT_TRUE(waitUntil([this] { return line.writes().size() >= 2; }, 2000));
    engine.cancel();
    EXPECT_EQ(reporter.result, DownloadResult::Cancelled);
    EXPECT_FALSE(line.isOpen());
    EXPECT_FALSE(engine.seekTimerActive());
}

TEST_F(Stc89EngineTest, ResetPulseOnRtsBeforeTheFirstSeek) {
    request.reset.pulse = true;
    request.reset.pulseMs = 30;
    script(downloadOf(image, false, false));
    run();
    ASSERT_EQ(reporter.result, DownloadResult::Programmed);
    std::vector<bool> rts;
    std::size_t firstWrite = 0;
    for (std::size_t i = 0; i < line.events().size(); ++i) {
        const auto& e = line.events()[i];
        if (e.kind == Kind::Write && firstWrite == 0) firstWrite = i;
        if (e.kind == Kind::ModemLine && e.line == platform::ModemLine::Rts && firstWrite == 0)
            rts.push_back(e.raised);
    }
    EXPECT_EQ(rts, (std::vector<bool>{false, true, false}));
}

TEST_F(Stc89EngineTest, PortThatWillNotOpen) {
    line.refuseOpen(QStringLiteral("busy"));
    engine.start(request, line, reporter);
    EXPECT_TRUE(reporter.endings > 0);
    EXPECT_EQ(reporter.result, DownloadResult::PortError);
    EXPECT_EQ(reporter.message, "busy");
    EXPECT_TRUE(line.writes().isEmpty());
    EXPECT_FALSE(engine.running());
}

TEST_F(Stc89EngineTest, VanishingLineEndsWithAPortError) {
    std::vector<Step> steps = downloadOf(image, false, false);
    steps.resize(4); // up to the first control frame, then nothing
    steps.back().answer.clear();
    script(steps);
    engine.start(request, line, reporter);
    ASSERT_TRUE(waitUntil([this] { return line.scriptFinished(); }, 5000));
    line.vanish();
    ASSERT_TRUE(waitUntil([this] { return reporter.endings > 0; }, 2000));
    EXPECT_EQ(reporter.result, DownloadResult::PortError);
    EXPECT_TRUE(reporter.lines.last().startsWith("串口已断开："));
}

TEST_F(Stc89EngineTest, ImageLargerThanTheChip) {
    image = pattern(8 * 1024 + 1); // STC89C52RC: 8 KB
    request.image.assign(image.begin(), image.end());
    line.expect(hex("7F7F"), statusFrame(false));
    run();
    EXPECT_EQ(reporter.result, DownloadResult::FileError);
    EXPECT_TRUE(reporter.lines.last().startsWith("程序太大 (8193 Byte)"))
        << reporter.lines.last().toStdString();
    EXPECT_EQ(line.writes().size(), 1);
}

TEST_F(Stc89EngineTest, ImageLargerThanTheDeviceChosenIsRefusedBeforeThePortOpens) {
    request.device = devices::findDevice(u"STC89C52RC");
    ASSERT_NE(request.device, nullptr);
    image = pattern(8 * 1024 + 1);
    request.image.assign(image.begin(), image.end());
    engine.start(request, line, reporter);
    EXPECT_EQ(reporter.endings, 1);
    EXPECT_EQ(reporter.result, DownloadResult::FileError);
    EXPECT_EQ(reporter.message,
              "程序太大 (8193 Byte)，超出 STC89C52RC 的 Flash 容量 (8192 Byte) ！");
    EXPECT_TRUE(line.events().empty());
}

TEST_F(Stc89EngineTest, CrystalRateAboveTheAllowedRateIsRefused) {
    request.baud = 57600;
    line.expect(hex("7F7F"), statusFrame(false));
    run();
    EXPECT_EQ(reporter.result, DownloadResult::ChipFailed);
    EXPECT_EQ(reporter.lines.last(), "该晶振的传输波特率为 115200，高于允许的 57600 ！");
    EXPECT_EQ(line.writes().size(), 1);
}

TEST_F(Stc89EngineTest, FirmwareFileThroughTheHexReader) {
    QTemporaryDir dir;
    const auto writeFile = [&](const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return dir.filePath(name);
    };
    request.image.clear();
    struct C {
        const char* what;
        QString path;
        QString refusal;
    };
    const C refused[] = {
        {"missing", dir.filePath("gone.hex"), "上载文件不存在 ！"},
        {"zeros only", writeFile("zeros.hex", ":020000000000FE\n:00000001FF\n"),
         "目标文件无可下载的数据，文件不可用 ！"},
        {"raw binary", writeFile("raw.bin", QByteArray("\x01\x02 raw binary")),
         "目标文件无可下载的数据，文件不可用 ！"},
        {"bad checksum", writeFile("bad.hex", ":0200000001020A\n:00000001FF\n"),
         "HEX文件格式错误，第1行：校验和错误"},
        {"past 64 KB", writeFile("high.hex", ":020000040001F9\n:0100000001FE\n:00000001FF\n"),
         "程序超出 64 KB 的代码空间（地址 0x10000），文件不可用 ！"},
    };
    for (const C& c : refused) {
        SCOPED_TRACE(c.what);
        Recorder recorder;
        request.firmwarePath = c.path;
        engine.start(request, line, recorder);
        EXPECT_TRUE((recorder.endings > 0));
        EXPECT_EQ(recorder.result, DownloadResult::FileError);
        EXPECT_EQ(recorder.message, c.refusal);
        EXPECT_TRUE(line.events().empty()); // the line is never touched
    }
    // A sound file: 3 bytes at 0x0000, a gap, 2 bytes at 0x0100, the last one zero.
    request.firmwarePath =
        writeFile("good.hex", ":03000000020800F3\n:020100005500A8\n:00000001FF\n");
    QByteArray expected(0x102, '\0');
    expected[0] = 0x02;
    expected[1] = 0x08;
    expected[2] = 0x00;
    expected[0x100] = 0x55;
    script(downloadOf(expected, false, false));
    run();
    EXPECT_EQ(reporter.result, DownloadResult::Programmed)
        << reporter.lines.join('\n').toStdString();
    EXPECT_TRUE(line.scriptFinished());
}

} // namespace
