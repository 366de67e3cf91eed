// Several boards at once on one event loop: each ends on its own, the summary and the exit
// status tell every board, a stop request cancels them all and releases their lines.

#include "cli_test_engine.h"
#include "flash_run.h"
#include "memory_stream.h"
#include "pty.h"
#include "serial_line.h"
#include "settings_store.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Holds one run's inputs and captured output: a 1000-byte firmware file, scripts handed out one
// per engine made, raw pointers to those engines, and in-memory stdout and stderr.
struct RunRig {
    QTemporaryDir dir;
    // Initialised from dir, so it depends on dir being declared above it.
    QString firmware = dir.path() + "/fw.bin";
    std::deque<EngineScript> scripts;
    std::vector<ScriptedEngine*> engines;
    MemoryStream out, err;
    // Declared after out and err, so it is built after the streams it writes to and destroyed
    // before them.
    std::unique_ptr<cli::Output> output;

    RunRig(cli::OutputStyle style = cli::OutputStyle::Plain)
        : output(cli::makeOutput(style, out.file(), err.file())) {
        QFile file(firmware);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, '\x55'));
    }

    // Every run uses the same device and firmware. The ports are added as repeated --port options,
    // in the order given.
    cli::Options options(const QStringList& ports) const {
        QStringList arguments = {"--device", "STC89C52RC", firmware};
        for (const QString& port : ports)
            arguments << "--port" << port;
        const cli::ParseResult parsed = cli::parseArguments(arguments);
        EXPECT_TRUE(parsed.ok()) << parsed.error.toStdString();
        return parsed.options;
    }

    // Engines take scripts from the front in the order they are made, so the scripts must be
    // listed in port order, at least one for each engine the run creates. The run owns the
    // returned engine; `engines` only records it, and the tests read those pointers while the run
    // still exists.
    cli::EngineMaker maker() {
        return [this](const devices::Device&) {
            auto engine = std::make_unique<ScriptedEngine>(scripts.front());
            scripts.pop_front();
            engines.push_back(engine.get());
            return engine;
        };
    }
};

bool runToEnd(cli::FlashRun& run, int timeoutMs = 10000) {
    bool ended = false;
    // Connected before start(), so an ended signal sent from inside start() is not missed. Returns
    // false if the run has not ended by the timeout.
    QObject::connect(&run, &cli::FlashRun::ended, [&ended] { ended = true; });
    run.start();
    return testing_support::waitUntil([&] { return ended; }, timeoutMs);
}

TEST(CliRun, OneFailingBoardDoesNotStopTheOthers) {
    platform::PtyPair first, second;
    RunRig rig;
    // Three scripts for three ports. The first succeeds with the default script and the second
    // fails with a chip error.
    rig.scripts = {{}, {core::DownloadResult::ChipFailed, QStringLiteral("芯片无应答")}, {}};
    cli::FlashRun run(rig.options({first.slavePath(), second.slavePath(), first.slavePath() + "x"}),
                      *rig.output, rig.maker());
    // The third port is no device: its engine never gets a line.
    ASSERT_TRUE(runToEnd(run));
    // The boards ended with 0, 1 and 3, and the run reports the highest-ranked of them.
    EXPECT_EQ(run.exitCode(), 3); // a port error outranks a chip failure

    const QString text = rig.out.text();
    EXPECT_TRUE(text.contains(first.slavePath() + ": programmed in")) << text.toStdString();
    EXPECT_TRUE(text.contains(second.slavePath() + ": failed (chip failed) during “写入...” after"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("芯片无应答"));
    // The summary table: one row per board, the port error among them.
    const qsizetype table = text.indexOf("PORT");
    ASSERT_GE(table, 0) << text.toStdString();
    // A header row plus one row per board, in port order: 4 rows for 3 boards.
    const QStringList rows = text.mid(table).trimmed().split('\n');
    ASSERT_EQ(rows.size(), 4) << text.toStdString();
    EXPECT_TRUE(rows[1].startsWith(first.slavePath()) && rows[1].contains("programmed"));
    EXPECT_TRUE(rows[2].contains("chip failed"));
    EXPECT_TRUE(rows[3].contains("port error"));
    // Every engine that was made must have its line closed once the run ends.
    for (ScriptedEngine* engine : rig.engines)
        EXPECT_FALSE(engine->lineOpen());
}

TEST(CliRun, AMissingDeviceSaysWhyInPlainWords) {
    RunRig rig;
    rig.scripts = {{}};
    cli::FlashRun run(rig.options({"/dev/no-such-adapter"}), *rig.output, rig.maker());
    ASSERT_TRUE(runToEnd(run));
    EXPECT_EQ(run.exitCode(), 3);
    const QString text = rig.out.text();
    // The engine's words, then the reason the window would give for that device.
    EXPECT_TRUE(text.contains("端口无法打开 — ")) << text.toStdString();
    EXPECT_TRUE(text.contains("/dev/no-such-adapter")) << text.toStdString();
}

TEST(CliRun, APortNameWithoutADeviceIsAPortError) {
    RunRig rig;
    // No scripts are given: neither name reaches an engine, as the empty engines list at the end
    // confirms. The lowercase "com7" is reported as COM7.
    cli::FlashRun run(rig.options({"com7", "COM12"}), *rig.output, rig.maker());
    ASSERT_TRUE(runToEnd(run));
    EXPECT_EQ(run.exitCode(), 3);
    const QString text = rig.out.text();
    // COM7 is a valid name that is unmapped "now". COM12 lies outside COM1 to COM8, so its message
    // gives the range instead.
    EXPECT_TRUE(text.contains("COM7 maps to no device now")) << text.toStdString();
    EXPECT_TRUE(
        text.contains("COM12 maps to no device: there are only the port names COM1 to COM8"))
        << text.toStdString();
    // Where the map is, to set the name.
    const QString map = "[Ports] in " + platform::SettingsStore::filePath();
    // Once for each of the two names.
    EXPECT_EQ(text.count(map), 2) << text.toStdString();
    // No "NAME: DEVICE on PATH" line was started for either port.
    EXPECT_FALSE(text.contains(" on ")) << text.toStdString();
    EXPECT_TRUE(rig.engines.empty());
}

TEST(CliRun, APortNameReachesItsMappedDevice) {
    platform::PtyPair pty;
    RunRig rig;
    // Set before the options are built and the run starts, so the name resolves to the slave.
    platform::SettingsStore::setPortMapping("COM2", pty.slavePath());
    rig.scripts = {{}};
    cli::FlashRun run(rig.options({"com2"}), *rig.output, rig.maker());
    ASSERT_TRUE(runToEnd(run));
    EXPECT_EQ(run.exitCode(), 0);
    // The board line starts with the name as typed, then the device and the path it resolved to.
    EXPECT_TRUE(rig.out.text().contains("com2: STC89C52RC on " + pty.slavePath()))
        << rig.out.text().toStdString();
    platform::SettingsStore::setPortMapping("COM2", {});
}

TEST(CliRun, JsonTellsEveryEventOnItsOwnLine) {
    platform::PtyPair pty;
    RunRig rig(cli::OutputStyle::Json);
    rig.scripts = {{}};
    cli::FlashRun run(rig.options({pty.slavePath()}), *rig.output, rig.maker());
    ASSERT_TRUE(runToEnd(run));
    QStringList events;
    QJsonObject finished, summary;
    for (const QString& line : rig.out.text().split('\n', Qt::SkipEmptyParts)) {
        // Each line is parsed on its own, so each must be one complete JSON object.
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        events << object["event"].toString();
        if (events.last() == "finished") finished = object;
        if (events.last() == "summary") summary = object;
    }
    // The default script reports four progress steps, which AFinishedBoardNeverShowsZeroPercent
    // shows to be 25, 50, 75 and 100.
    EXPECT_EQ(events, QStringList({"start", "status", "log", "progress", "progress", "progress",
                                   "progress", "finished", "summary"}));
    EXPECT_EQ(finished["result"].toString(), "programmed");
    EXPECT_EQ(finished["exitCode"].toInt(), 0);
    EXPECT_EQ(finished["percent"].toInt(), 100);
    EXPECT_TRUE(finished.contains("elapsedMs"));
    EXPECT_EQ(summary["exitCode"].toInt(), 0);
    EXPECT_EQ(summary["boards"].toArray().size(), 1);
}

TEST(CliRun, TheFailedStageAndProgressSurviveTheEnginesLastWord) {
    platform::PtyPair pty;
    RunRig rig(cli::OutputStyle::Json);
    EngineScript script;
    script.result = core::DownloadResult::ChipFailed;
    script.message = QStringLiteral("连机失败 ！（写入时芯片没有正确应答）");
    // The script fails at 50% and then restates its end. The finished event must still carry the
    // stage and percent from the failure, not the values reported last.
    script.failAtPercent = 50;
    script.restatesEnd = true;
    rig.scripts = {script};
    cli::FlashRun run(rig.options({pty.slavePath()}), *rig.output, rig.maker());
    ASSERT_TRUE(runToEnd(run));
    // A chip failure alone gives 1; a port error among the boards would raise the run's status to
    // 3.
    EXPECT_EQ(run.exitCode(), 1);
    QJsonObject finished;
    for (const QString& line : rig.out.text().split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object["event"] == "finished") finished = object;
    }
    EXPECT_EQ(finished["result"].toString(), "chip failed");
    EXPECT_EQ(finished["stage"].toString(), QStringLiteral("写入..."));
    EXPECT_EQ(finished["percent"].toInt(), 50);
    EXPECT_EQ(finished["message"].toString(), script.message);
}

TEST(CliRun, AFinishedBoardNeverShowsZeroPercent) {
    // Engines set their progress back to 0 as they end; the bar and the events must not.
    platform::PtyPair pty;
    RunRig rig(cli::OutputStyle::Json);
    EngineScript script;
    script.restatesEnd = true;
    script.message = QStringLiteral("上载完成！");
    rig.scripts = {script};
    cli::FlashRun run(rig.options({pty.slavePath()}), *rig.output, rig.maker());
    ASSERT_TRUE(runToEnd(run));
    EXPECT_EQ(run.exitCode(), 0);
    std::vector<int> percents;
    for (const QString& line : rig.out.text().split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object["event"] == "progress" || object["event"] == "finished")
            percents.push_back(object["percent"].toInt());
    }
    // Four progress events and then the finished event, which keeps 100 and not the 0 reported
    // after it.
    EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100, 100}));
}

TEST(CliRun, TerminalBarsStayWithinOneLineEach) {
    // A bar that wrapped would take two lines, and the next redraw, moving up one line per
    // bar, would leave stale bars behind. 80 columns when the output is no terminal.
    platform::PtyPair first, second;
    RunRig rig(cli::OutputStyle::Terminal);
    EngineScript script;
    script.result = core::DownloadResult::ChipFailed;
    // A prefix plus 60 copies of one character, far wider than 80 columns unless the bar cuts it.
    script.message = QStringLiteral("一个很长很长的阶段说明，") + QString(60, QChar(0x5199));
    script.failAtPercent = 50;
    script.restatesEnd = true;
    rig.scripts = {script, script};
    cli::FlashRun run(rig.options({first.slavePath(), second.slavePath()}), *rig.output,
                      rig.maker());
    ASSERT_TRUE(runToEnd(run));
    for (QString line : rig.out.text().split('\n')) {
        // Removes cursor-up (F) and erase (J) sequences, so only the text shown is measured.
        line.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9]*[FJ]")));
        // Only bar lines, marked by a bracket and a percent sign, are measured.
        if (!line.contains(QLatin1Char('[')) || !line.contains(QStringLiteral("%"))) continue;
        EXPECT_LT(cli::columnsOf(line), 80) << line.toStdString();
    }
}

TEST(CliRun, OnATerminalEachLineEndsOnceAndABarKeepsItsFigures) {
    // A long name, as /dev/serial/by-id/ gives, gives way in the bar; the percentage never.
    platform::PtyPair pty;
    QTemporaryDir links;
    const QString longName =
        links.path() + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-behind-a-long-hub";
    ASSERT_TRUE(QFile::link(pty.slavePath(), longName));
    // A closing bracket, spaces, then the digits and percent sign: the percentage must follow the
    // bar.
    const QRegularExpression figures(QStringLiteral("\\] +[0-9]+%"));
    for (const QString& port : {pty.slavePath(), longName}) {
        // Each port name is run with log lines ending bare and with CRLF.
        for (const QString& ending : {QString(), QStringLiteral("\r\n")}) {
            SCOPED_TRACE(port.toStdString() + (ending.isEmpty() ? "" : " CRLF"));
            RunRig rig(cli::OutputStyle::Terminal);
            EngineScript script;
            script.logEnding = ending;
            rig.scripts = {script};
            cli::FlashRun run(rig.options({port}), *rig.output, rig.maker());
            ASSERT_TRUE(runToEnd(run));
            QString shown = rig.out.text();
            shown.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9]*[FJ]")));
            // A CRLF ending must leave neither a carriage return nor a blank line.
            EXPECT_FALSE(shown.contains("\n\n")) << shown.toStdString();
            EXPECT_FALSE(shown.contains('\r')) << shown.toStdString();
            EXPECT_EQ(shown.count(port + QStringLiteral(": 连接成功\n")), 1) << shown.toStdString();
            int bars = 0;
            for (const QString& line : shown.split('\n', Qt::SkipEmptyParts)) {
                if (!line.contains("[#") && !line.contains("[-")) continue;
                ++bars;
                EXPECT_TRUE(figures.match(line).hasMatch()) << line.toStdString();
                EXPECT_LT(cli::columnsOf(line), 80) << line.toStdString();
                if (port == longName) {
                    // A shortened name keeps its end, so "long-hub" stays visible.
                    EXPECT_TRUE(line.contains("long-hub")) << line.toStdString();
                }
            }
            // At least one bar for each of the four progress steps.
            EXPECT_GE(bars, 4) << shown.toStdString();
        }
    }
}

TEST(CliRun, APlainLogHasOneProgressLinePerTenthAndAnAnimatedStatusOnce) {
    platform::PtyPair pty;
    RunRig rig;
    EngineScript script;
    script.spins = true;
    // One progress step per percent: 100 reports that plain output must thin to one line per
    // tenth. The timeout is raised because of the extra steps.
    script.stepPercent = 1;
    rig.scripts = {script};
    cli::FlashRun run(rig.options({pty.slavePath()}), *rig.output, rig.maker());
    ASSERT_TRUE(runToEnd(run, 20000));
    const QString text = rig.out.text();
    const QRegularExpression percent("^" + QRegularExpression::escape(pty.slavePath()) +
                                     ": ([0-9]+)%");
    std::vector<int> tenths;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        if (const auto m = percent.match(line); m.hasMatch())
            tenths.push_back(m.captured(1).toInt() / 10);
    ASSERT_FALSE(tenths.empty()) << text.toStdString();
    // greater_equal finds the first pair where a tenth is not below the one after it. Finding none
    // means the tenths strictly rise, so 37% and 39%, both tenth 3, would fail.
    EXPECT_TRUE(std::adjacent_find(tenths.begin(), tenths.end(), std::greater_equal<int>()) ==
                tenths.end())
        << text.toStdString();
    // Tenth 10 is the 100% line.
    EXPECT_EQ(tenths.back(), 10);
    // The engine spins its status over and over, but the plain log prints it once, as its own
    // line.
    EXPECT_EQ(text.count(QStringLiteral("正在写RAM数据")), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(pty.slavePath() + QStringLiteral(": 正在写RAM数据\n")));
}

TEST(CliRun, AStopRequestCancelsEveryBoardAndReleasesTheLines) {
    platform::PtyPair first, second;
    RunRig rig;
    EngineScript endless;
    endless.endless = true;
    rig.scripts = {endless, endless};
    cli::FlashRun run(rig.options({first.slavePath(), second.slavePath()}), *rig.output,
                      rig.maker());
    bool ended = false;
    QObject::connect(&run, &cli::FlashRun::ended, [&ended] { ended = true; });
    run.start();
    // Waits until both boards show 40%, so the stop comes while both are writing.
    ASSERT_TRUE(testing_support::waitUntil([&] { return rig.out.text().count("40%") == 2; }, 5000));
    run.interrupt(SIGINT);
    ASSERT_TRUE(testing_support::waitUntil([&] { return ended; }, 2000));
    // 130 is 128 plus the SIGINT number.
    EXPECT_EQ(run.exitCode(), 130);
    const QString text = rig.out.text();
    EXPECT_EQ(text.count("cancelled at 40% during “写入...”"), 2) << text.toStdString();
    for (ScriptedEngine* engine : rig.engines)
        EXPECT_FALSE(engine->lineOpen());
    // The stop notice goes to stderr; the cancelled lines are on stdout.
    EXPECT_TRUE(rig.err.text().contains("stopping")) << rig.err.text().toStdString();
}

TEST(CliRun, AnEngineThatWillNotStopIsDroppedAndItsLineClosed) {
    platform::PtyPair pty;
    RunRig rig;
    EngineScript stubborn;
    stubborn.endless = true;
    // This engine never ends and ignores cancel requests, so only the run can drop it.
    stubborn.ignoreCancel = true;
    rig.scripts = {stubborn};
    cli::FlashRun run(rig.options({pty.slavePath()}), *rig.output, rig.maker());
    bool ended = false;
    QObject::connect(&run, &cli::FlashRun::ended, [&ended] { ended = true; });
    run.start();
    ASSERT_TRUE(testing_support::waitUntil([&] { return rig.out.text().contains("40%"); }, 5000));
    run.interrupt(SIGTERM);
    // The exit status still comes from the first signal: 143 is 128 plus the SIGTERM number.
    run.interrupt(SIGINT); // the second request does not wait for the engine
    ASSERT_TRUE(testing_support::waitUntil([&] { return ended; }, 1000));
    EXPECT_EQ(run.exitCode(), 143);
    EXPECT_TRUE(rig.out.text().contains("did not stop in time")) << rig.out.text().toStdString();
    // The line is free again.
    platform::SerialLine line;
    EXPECT_TRUE(line.open(pty.slavePath()));
}

} // namespace
