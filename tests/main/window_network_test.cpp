// The window and the assistant on ports served over the network: a COM name the settings
// file's [Ports] maps to rfc2217://HOST:PORT, served by a real ser2net on the loopback
// address. The assistant's traffic passes both ways, and the window's STM32 and STC89
// downloads program the simulated chips byte for byte.

#include "application_forms.h"
#include "hex_writer.h"
#include "pty.h"
#include "ser2net_server.h"
#include "settings_store.h"
#include "stc_simulator.h"
#include "stc_test_files.h"
#include "stm32_sim_core.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using testing_support::Ser2netServer;
using testing_support::waitUntil;

namespace {

// GTEST_SKIP returns from the test body, so nothing after the macro runs when no ser2net program
// is found.
#define SKIP_WITHOUT_SER2NET()                                                                     \
    if (Ser2netServer::program().isEmpty())                                                        \
    GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)"

// The window's message for a port it cannot open; network failures add their reason after a
// further \r.
const QString kOpenFailure =
    QStringLiteral("当前串口号已经被占用，或其它错误 ！\r请选择其它串口，或检查串口设置是否正确。");

class WindowNetwork : public ::testing::Test {
protected:
    // Starts ser2net on the device and maps COM1 to the URL of its first port, so choosing COM1 in
    // the window goes over the network; each test calls it before creating the forms.
    void serve(const QString& device) {
        QString why;
        ASSERT_TRUE(ser2net.start({device}, &why)) << why.toStdString();
        platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), ser2net.url(0));
    }
    // forms stays null until a test creates it, so main() may be used only after make_unique.
    TMainForm& main() { return *forms->MainForm; }
    // QFile closes when it goes out of scope, so the content is written before the path is handed
    // to the window.
    QString writeFile(const QByteArray& content, const QString& name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // Members are destroyed in reverse order: the forms go first, then the server, the folder and
    // the private config home.
    testing_support::PrivateConfigHome home;
    testing_support::RecordingDialogs dialogs;
    QTemporaryDir dir;
    Ser2netServer ser2net;
    std::unique_ptr<ApplicationForms> forms;
};

} // namespace

TEST_F(WindowNetwork, TheAssistantTalksThroughSer2net) {
    SKIP_WITHOUT_SER2NET();
    platform::PtyPair pty;
    serve(pty.slavePath());
    forms = std::make_unique<ApplicationForms>();
    main().show();
    main().RzPageControl1->setCurrentIndex(1);
    // BitBtn3Click toggles the port: this call opens it and the one at the end of the test closes
    // it.
    main().BitBtn3Click();
    ASSERT_TRUE(main().PortOpened) << dialogs.texts().join('\n').toStdString();
    main().Memo2->setPlainText(QStringLiteral("ok"));
    main().BitBtn4Click();
    EXPECT_EQ(pty.receive(2, 3000), QByteArray("ok"));
    main().CheckHexRXD->setChecked(true);
    // The bytes include a zero, so the length 4 is given explicitly; the receive area shows each
    // byte as two upper-case hex digits and a space, and status field 2 counts the 4 bytes.
    ASSERT_TRUE(pty.send(QByteArray("\x41\xFF\x00\xFF", 4)));
    EXPECT_TRUE(
        waitUntil([&] { return main().receiveAreaText() == QStringLiteral("41 FF 00 FF "); }, 3000))
        << main().receiveAreaText().toStdString();
    EXPECT_EQ(main().statusText(2), QStringLiteral("R:4"));
    main().BitBtn3Click();
    EXPECT_FALSE(main().PortOpened);
}

TEST_F(WindowNetwork, AServerThatIsNotThereIsNamedInTheMessage) {
    // freeLoopbackPort yields a port nobody listens on, so the connection is refused and the
    // message names the URL.
    const QString url =
        QStringLiteral("rfc2217://127.0.0.1:%1").arg(testing_support::freeLoopbackPort());
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), url);
    forms = std::make_unique<ApplicationForms>();
    main().show();
    main().RzPageControl1->setCurrentIndex(1);
    main().BitBtn3Click();
    EXPECT_FALSE(main().PortOpened);
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_EQ(dialogs.texts().front(),
              kOpenFailure +
                  QStringLiteral("\r网络串口无法使用：%1: the connection was refused (is "
                                 "the server running and serving this port?)")
                      .arg(url));
}

TEST_F(WindowNetwork, Stm32DownloadThroughSer2net) {
    SKIP_WITHOUT_SER2NET();
    platform::PtyPair pty;
    // The simulator sits on the pty's master side while ser2net serves the slave, so the window's
    // bytes travel window → ser2net → slave → master → simulator.
    stm32sim::Simulator sim({}, pty.masterFd());
    serve(pty.slavePath());
    const auto data = hexfile::pattern(6000);
    const QString file = writeFile(
        QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())), "fw.bin");
    forms = std::make_unique<ApplicationForms>();
    main().MCUType->setCurrentIndex(6);
    main().ComboBox1->setCurrentIndex(0);
    main().ComboBox2->setCurrentIndex(12); // 115200
    main().ComboBox7->setCurrentIndex(12);
    main().CheckBox1->setChecked(false);
    main().CheckBox2->setChecked(true); // the reset pulse travels as SET-CONTROL
    main().Edit2->setText(file);
    sim.start();
    main().BitBtn1->click();
    // The download is over when the button is enabled again; up to 60 s are allowed.
    ASSERT_TRUE(waitUntil([&] { return main().BitBtn1->isEnabled(); }, 60000));
    sim.stop();
    EXPECT_EQ(main().statusText(0), QStringLiteral("上载完成！"))
        << main().Memo1->toPlainText().toStdString();
    const auto flash = sim.flash();
    // Only the first data.size() bytes of flash are compared with the 6000-byte pattern.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
}

TEST_F(WindowNetwork, Stc89DownloadThroughSer2netChangesRateOnTheFarSide) {
    SKIP_WITHOUT_SER2NET();
    stcsim::Simulator sim(stc_e2e::optionsFor("STC89C52RC", 11059200));
    ASSERT_TRUE(sim.ok());
    serve(sim.devicePath());
    const QByteArray image = stc_e2e::patternImage(2000);
    forms = std::make_unique<ApplicationForms>();
    main().MCUType->setCurrentIndex(8);
    main().MCUTypeChange();
    main().ComboBox1->setCurrentIndex(0);
    main().CheckBox2->setChecked(false);
    main().Edit3->setText("5");
    main().Edit2->setText(writeFile(stc_e2e::hexText(image), "firmware.hex"));
    sim.start();
    main().BitBtn1Click();
    // This download is followed through the STC form's downloadRunning rather than through the
    // button.
    ASSERT_TRUE(waitUntil([&] { return !forms->STCFrm->downloadRunning(); }, 60000));
    // Up to 50 waits of 20 ms, one second in all, give the simulator time to finish its side after
    // the window is done.
    for (int i = 0; i < 50 && !sim.finished(); ++i)
        QThread::msleep(20);
    sim.stop();
    EXPECT_TRUE(main().Memo1->toPlainText().contains(QStringLiteral("上载数据成功 ！")))
        << main().Memo1->toPlainText().toStdString() << dialogs.texts().join('\n').toStdString();
    EXPECT_EQ(sim.flash().left(image.size()), image);
    ASSERT_FALSE(sim.baudsAnswered().empty());
    // A first answered rate above 1200 baud shows that the rate changed on the far side of
    // ser2net.
    EXPECT_GT(sim.baudsAnswered().front(), 1200u);
}

// The STC89 download changes the rate after the handshake: a raw TCP port is refused before
// anything connects.
TEST_F(WindowNetwork, Stc89RefusesARawSocketBeforeConnecting) {
    const QString url =
        QStringLiteral("socket://127.0.0.1:%1").arg(testing_support::freeLoopbackPort());
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), url);
    forms = std::make_unique<ApplicationForms>();
    main().MCUType->setCurrentIndex(8);
    main().MCUTypeChange();
    main().ComboBox1->setCurrentIndex(0);
    main().Edit2->setText(writeFile(stc_e2e::hexText(stc_e2e::patternImage(200)), "fw.hex"));
    main().BitBtn1Click();
    // The download never starts: there is exactly one message and the button stays usable.
    EXPECT_FALSE(forms->STCFrm->downloadRunning());
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_EQ(
        dialogs.texts().front(),
        url + QStringLiteral(" 是不带线路控制的原始 TCP 端口，无法切换波特率：请改用 rfc2217://"));
    EXPECT_TRUE(main().BitBtn1->isEnabled());
}

// A raw TCP port has no DTR/RTS: the STM32 and LPC2000 downloads with the reset pulse are
// refused before anything connects; without it they may go on.
TEST_F(WindowNetwork, TheResetPulseIsRefusedOnARawSocket) {
    const QString url =
        QStringLiteral("socket://127.0.0.1:%1").arg(testing_support::freeLoopbackPort());
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), url);
    forms = std::make_unique<ApplicationForms>();
    main().ComboBox1->setCurrentIndex(0);
    main().CheckBox1->setChecked(false);
    main().CheckBox2->setChecked(true);
    main().Edit2->setText(writeFile(QByteArray(256, 'x'), "fw.bin"));
    for (const int device : {6, 0}) { // STM32, LPC2000
        SCOPED_TRACE(device);
        // Messages are cleared on each round, so the size check counts only this press.
        dialogs.messages.clear();
        main().MCUType->setCurrentIndex(device);
        main().BitBtn1Click();
        ASSERT_EQ(dialogs.texts().size(), 1);
        EXPECT_EQ(dialogs.texts().front(),
                  url + QStringLiteral(" 是不带线路控制的原始 TCP 端口，无法发出 DTR/RTS "
                                       "复位脉冲：\r请改用 rfc2217://，或不选复位。"));
        EXPECT_TRUE(main().BitBtn1->isEnabled());
    }
}
