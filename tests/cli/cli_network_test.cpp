// mcu-flash end to end over the network: the program drives each family's simulator
// through a real ser2net serving the simulator's pseudo-terminal over RFC 2217 on the
// loopback address, and the simulated flash must equal the image. Against a scripted server,
// every fault ends with the server named, a port error and no success claimed.

#include "lpc_harness.h"
#include "lpc_sim.h"
#include "program_run.h"
#include "scripted_rfc2217_server.h"
#include "ser2net_server.h"
#include "settings_store.h"
#include "stc_test_files.h"
#include "stm32_sim_board.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <random>

using testing_support::ScriptedRfc2217Server;
using testing_support::ScriptedServerBehaviour;
using testing_support::Ser2netServer;

namespace {

// Exit codes as the command line returns them: 1 for a chip failure, 2 for a usage error, 3 for a
// port error.
constexpr int kExitChipFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;

// Skips the test when no ser2net program is found. It has to be the first statement, since
// GTEST_SKIP returns from the test body.
#define SKIP_WITHOUT_SER2NET()                                                                     \
    if (Ser2netServer::program().isEmpty())                                                        \
    GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)"

// dir is declared before path, so path can be built from dir.path(). The bytes come from a seeded
// generator, so each seed always gives the same image.
struct Firmware {
    QTemporaryDir dir;
    QString path = dir.path() + "/firmware.bin";
    std::vector<std::uint8_t> bytes;
    explicit Firmware(size_t size, unsigned seed = 7) {
        std::mt19937 random(seed);
        // random() returns 32-bit values; only the low byte of each is kept.
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(std::uint8_t(random()));
        // 0xFF runs, which the telnet layer must double and undouble.
        for (size_t i = 100; i < std::min<size_t>(size, 400); ++i)
            bytes[i] = 0xFF;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
};

QString output(const ProgramRun& ran) {
    return ran.out + ran.err;
}

// Starts ser2net on the given device paths. A failed start is an EXPECT with ser2net's reason, so
// the test goes on and fails on its own checks.
struct Served {
    Ser2netServer server;
    explicit Served(const QStringList& devices, Ser2netServer::Config config = {}) {
        QString why;
        EXPECT_TRUE(server.start(devices, config, &why)) << why.toStdString();
    }
};

} // namespace

TEST(CliNetwork, Stm32ThroughSer2net) {
    SKIP_WITHOUT_SER2NET();
    SimBoard board;
    Served served({board.port()});
    Firmware firmware(20000);
    const QString url = served.server.url(0);
    const ProgramRun ran =
        runMcuFlash({"--device", "stm32f10xxexx", "--port", url, "--verify", firmware.path});
    // ser2net's log is printed with a failure, since a fault may lie on the server side.
    EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString() << served.server.log().toStdString();
    EXPECT_EQ(board.flashStart(firmware.bytes.size()), firmware.bytes);
    // The success line names the URL exactly as it was given on the command line.
    EXPECT_TRUE(ran.out.contains(url + ": programmed in")) << ran.out.toStdString();
}

TEST(CliNetwork, Lpc2000ThroughSer2netWithItsResetPulse) {
    SKIP_WITHOUT_SER2NET();
    lpcsim::Simulator sim({});
    ASSERT_TRUE(sim.start());
    Served served({sim.slavePath()});
    QTemporaryDir dir;
    const std::vector<std::uint8_t> image = lpctest::makeImage(9000, 5);
    const QString hex = lpctest::writeFile(dir, "firmware.hex", lpctest::toHex(image));
    // A reset pulse needs DTR/RTS, which must reach the simulator through RFC 2217 line control.
    const ProgramRun ran = runMcuFlash({"--device", "lpc2136", "--port", served.server.url(0),
                                        "--reset", "pulse", "--wait-factor", "1", hex});
    EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString();
    const auto want = lpctest::padded(image);
    const auto flash = sim.flash();
    ASSERT_GE(flash.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), flash.begin()));
    EXPECT_TRUE(sim.userCodeValid());
}

// The STC89 download starts at 1200 baud and changes to the transfer rate mid-session (the
// newer boot loader also to even parity): the changes travel as SET-BAUDRATE and SET-PARITY
// and ser2net sets them on the device.
TEST(CliNetwork, Stc89ThroughSer2netWithItsRateChanges) {
    SKIP_WITHOUT_SER2NET();
    struct Case {
        const char* name;
        stcsim::Options options;
        std::vector<std::uint32_t> baudsAnswered;
    };
    // Each case gives the rates the simulator heard its rate frames at: the classic loader at
    // 115200 twice, the newer one first at 1200, then at 115200.
    const Case cases[] = {
        {"classic loader", stc_e2e::optionsFor("STC89C52RC", 11059200), {115200, 115200}},
        {"newer loader", stc_e2e::newerLoaderOptions(11059200), {1200, 115200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stcsim::Simulator sim(c.options);
        ASSERT_TRUE(sim.ok());
        sim.start();
        Served served({sim.devicePath()});
        QTemporaryDir dir;
        const QByteArray image = stc_e2e::patternImage(3000);
        const QString hex = dir.path() + "/firmware.hex";
        {
            QFile file(hex);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(stc_e2e::hexText(image));
        }
        const ProgramRun ran =
            runMcuFlash({"--device", "STC89C52RC", "--port", served.server.url(0), hex});
        EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString();
        // The simulator may still be finishing after mcu-flash exits. This waits up to 50 * 20 ms
        // = 1 s for it.
        for (int i = 0; i < 50 && !sim.finished(); ++i)
            QThread::msleep(20);
        EXPECT_EQ(sim.flash().left(image.size()), image);
        // The chip heard the rate frames at the rates the download switched to.
        EXPECT_EQ(sim.baudsAnswered(), c.baudsAnswered);
        // No frame reached the chip malformed, for example at a rate or parity ser2net had not yet
        // set.
        EXPECT_EQ(sim.framesRejected(), 0);
        sim.stop();
    }
}

// Two boards on two ser2net ports at once, and a third on a local port in the same run;
// one of the network boards is named through the port map as COM5.
TEST(CliNetwork, BoardsOnSeveralNetworkPortsAndALocalOneAtOnce) {
    SKIP_WITHOUT_SER2NET();
    SimBoard first, second, local;
    Served served({first.port(), second.port()});
    // COM5 becomes a name for the second ser2net port. It is cleared with an empty URL right after
    // the run, so later tests do not resolve COM5 through it.
    platform::SettingsStore::setPortMapping(QStringLiteral("COM5"), served.server.url(1));
    Firmware firmware(12000);
    const ProgramRun ran = runMcuFlash({"--device", "stm32f10xxexx", "--port", served.server.url(0),
                                        "--port", "COM5", "--port", local.port(), firmware.path});
    platform::SettingsStore::setPortMapping(QStringLiteral("COM5"), QString());
    EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString();
    for (SimBoard* board : {&first, &second, &local})
        EXPECT_EQ(board->flashStart(firmware.bytes.size()), firmware.bytes);
    // The output names the URL that COM5 maps to, not just the name given.
    EXPECT_TRUE(ran.out.contains(served.server.url(1))) << ran.out.toStdString();
}

TEST(CliNetwork, Stm32OverARawSocketWithoutLineControl) {
    SKIP_WITHOUT_SER2NET();
    SimBoard board;
    Ser2netServer::Config raw;
    // Raw TCP with no RFC 2217. An STM32 download without --reset and at one fixed rate needs no
    // line control, so it must still succeed.
    raw.rfc2217 = false;
    Served served({board.port()}, raw);
    Firmware firmware(3000);
    const ProgramRun ran =
        runMcuFlash({"--device", "stm32f10xxexx", "--port", served.server.url(0), firmware.path});
    EXPECT_EQ(ran.exitCode, 0) << output(ran).toStdString();
    EXPECT_EQ(board.flashStart(firmware.bytes.size()), firmware.bytes);
}

// A raw port is refused before anything connects where the download needs line control.
TEST(CliNetwork, ARawSocketIsRefusedWhereTheDownloadNeedsLineControl) {
    // A server that does not answer negotiation only provides a listening port. The refusals below
    // must happen before any connection.
    ScriptedServerBehaviour mute;
    mute.answerNegotiation = false;
    ScriptedRfc2217Server listener(mute);
    const QString raw = QStringLiteral("socket://127.0.0.1:%1").arg(listener.port());
    Firmware firmware(300);
    QTemporaryDir dir;
    const QString hex = dir.path() + "/firmware.hex";
    {
        QFile file(hex);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(stc_e2e::hexText(stc_e2e::patternImage(300)));
    }
    struct Case {
        QStringList arguments;
        const char* says;
    };
    // The STC89 download changes the line rate, and --reset pulse needs DTR/RTS; a raw port can do
    // neither, so both must be refused as usage errors naming the port.
    const Case cases[] = {
        {{"--device", "STC89C52RC", "--port", raw, hex}, "download changes the line rate"},
        {{"--device", "stm32f10xxexx", "--port", raw, "--reset", "pulse", firmware.path},
         "cannot pulse DTR/RTS for --reset pulse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const ProgramRun ran = runMcuFlash(c.arguments);
        EXPECT_EQ(ran.exitCode, kExitUsage) << output(ran).toStdString();
        EXPECT_TRUE(output(ran).contains(raw)) << output(ran).toStdString();
        EXPECT_TRUE(output(ran).contains(QLatin1String(c.says))) << output(ran).toStdString();
    }
    // No case connected to the listener, so each refusal came before the port was opened.
    EXPECT_FALSE(listener.connected());
}

TEST(CliNetwork, ServerFaultsEndAsPortErrorsNamingTheServer) {
    struct Case {
        const char* name;
        ScriptedServerBehaviour behaviour;
        const char* says;
    };
    ScriptedServerBehaviour refuse;
    refuse.refuseComPort = true;
    ScriptedServerBehaviour noParity;
    // In RFC 2217, parity value 1 means NONE. The STM32 download asks for even parity, and the
    // server answers that it kept none.
    noParity.parityAnswer = 1;
    SimBoard board;
    ScriptedServerBehaviour drop; // relays to a simulated chip, and hangs up mid-download
    drop.relayDevice = board.port();
    // After 1500 of the 2000 firmware bytes the server hangs up, so the drop falls mid-download.
    drop.dropAfterDataBytes = 1500;
    ScriptedServerBehaviour silent;
    silent.answerNegotiation = false;
    const Case cases[] = {
        {"option refused", refuse, "refused the serial-port option"},
        {"parity refused", noParity, "kept parity none where even was asked"},
        {"dropped", drop, "the server closed the connection"},
        {"silent", silent, "did not answer the RFC 2217 negotiation"},
    };
    Firmware firmware(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRfc2217Server server(c.behaviour);
        const QString url = QString::fromLatin1(server.url());
        const ProgramRun ran = runMcuFlash(
            {"--device", "stm32f10xxexx", "--port", url, "--reset", "pulse", firmware.path});
        // Each server fault ends with exit code 3, an error line starting with the server's URL,
        // and no "programmed in" line.
        EXPECT_EQ(ran.exitCode, kExitPort) << output(ran).toStdString();
        EXPECT_TRUE(output(ran).contains(url + ": ")) << output(ran).toStdString();
        EXPECT_TRUE(output(ran).contains(QLatin1String(c.says))) << output(ran).toStdString();
        EXPECT_FALSE(output(ran).contains(QLatin1String("programmed in")));
    }
}

TEST(CliNetwork, NoServerAtTheAddress) {
    // freeLoopbackPort() gives a port with nothing listening, so connecting is refused at once.
    const QString url =
        QStringLiteral("rfc2217://127.0.0.1:%1").arg(testing_support::freeLoopbackPort());
    Firmware firmware(300);
    const ProgramRun ran = runMcuFlash({"--device", "stm32f10xxexx", "--port", url, firmware.path});
    EXPECT_EQ(ran.exitCode, kExitPort) << output(ran).toStdString();
    EXPECT_TRUE(output(ran).contains(url + ": the connection was refused"))
        << output(ran).toStdString();
    // A refused connection is a port error, not a chip failure.
    EXPECT_NE(ran.exitCode, kExitChipFailed);
}
