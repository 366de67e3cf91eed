// The window's port as a download's transport: it opens with the line settings it is given,
// not with what the assistant's lists show, changes rate and parity when asked, and refuses
// settings the window's driver has no form for. The lists stay as the user left them.

#include "main_form.h"
#include "pty.h"
#include "settings_store.h"
#include "test_support.h"
#include "window_port_transport.h"

#include <QComboBox>
#include <gtest/gtest.h>

namespace {

// Builds LineSettings from a rate and a parity, with 8 data bits and one stop bit unless a case
// asks otherwise, so each case names only what it varies.
platform::LineSettings line(std::uint32_t baud, platform::Parity parity, int dataBits = 8,
                            platform::StopBits stopBits = platform::StopBits::One) {
    platform::LineSettings settings;
    settings.baud = baud;
    settings.parity = parity;
    settings.dataBits = dataBits;
    settings.stopBits = stopBits;
    return settings;
}

class WindowPort : public ::testing::Test {
protected:
    // Order matters: COM2 is mapped to the pty slave before the form is built, so opening "COM2"
    // reaches the pseudo-terminal. The lists are set before the transport is built, so any later
    // change to them can only come from the transport.
    void SetUp() override {
        platform::SettingsStore::setPortMapping(QStringLiteral("COM2"), pty.slavePath());
        form = std::make_unique<TMainForm>();
        // What the assistant's lists show: COM1, 9600 7O2.
        form->ComboBox1->setCurrentIndex(0);
        form->ComboBox2->setCurrentIndex(6);
        form->ComboBox3->setCurrentIndex(2);
        form->ComboBox4->setCurrentIndex(2);
        form->ComboBox5->setCurrentIndex(1);
        port = std::make_unique<WindowPortTransport>(*form);
    }
    // The transport was built from *form, so it is reset before the form it was given goes away.
    void TearDown() override {
        port.reset();
        form.reset();
    }
    // Checks the exact indices SetUp chose. It fails if open, setBaudRate or setParity wrote the
    // line settings back into the lists.
    void expectListsUntouched() const {
        EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
        EXPECT_EQ(form->ComboBox2->currentIndex(), 6);
        EXPECT_EQ(form->ComboBox3->currentIndex(), 2);
        EXPECT_EQ(form->ComboBox4->currentIndex(), 2);
        EXPECT_EQ(form->ComboBox5->currentIndex(), 1);
    }

    // Members are built in declaration order and destroyed in reverse. The private folder, the
    // dialog record and the line recorder exist before the pty and the form, and outlive them.
    testing_support::PrivateConfigHome home;
    testing_support::RecordingDialogs dialogs;
    testing_support::LineRecorder recorder;
    platform::PtyPair pty;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<WindowPortTransport> port;
};

} // namespace

TEST_F(WindowPort, OpensWithTheSettingsItIsGivenNotTheLists) {
    const struct {
        platform::LineSettings asked;
    } cases[] = {
        {line(57600, platform::Parity::Even)},
        {line(115200, platform::Parity::None)},
        {line(14400, platform::Parity::Odd)},
    };
    // Each case opens and then closes, so the next case starts from a closed port.
    // recorder.clear() makes configurations().back() belong to this open only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.baud);
        recorder.clear();
        QString why;
        ASSERT_TRUE(port->open(QStringLiteral("COM2"), c.asked, &why)) << why.toStdString();
        EXPECT_TRUE(port->isOpen());
        EXPECT_TRUE(form->PortOpened);
        // settings() must be exactly what was asked. For example, the first case asks for 57600,
        // Even, 8 data bits and one stop bit, while the lists still show 9600 7O2.
        EXPECT_EQ(port->settings(), c.asked);
        const auto configured = recorder.configurations();
        ASSERT_FALSE(configured.empty());
        EXPECT_EQ(configured.back(), c.asked);
        port->close();
        EXPECT_FALSE(port->isOpen());
    }
    expectListsUntouched();
    // A successful open must show no dialog. Any texts that did appear are joined into the failure
    // message.
    EXPECT_TRUE(dialogs.texts().isEmpty()) << dialogs.texts().join('\n').toStdString();
}

TEST_F(WindowPort, ChangesRateAndParityOnTheOpenLine) {
    // Opens at 19200 Even, then clears the recorder so that later checks see only the
    // reconfigurations.
    ASSERT_TRUE(port->open(QStringLiteral("COM2"), line(19200, platform::Parity::Even)));
    recorder.clear();
    // setBaudRate keeps the parity, so the last configuration is 115200 Even. setParity then keeps
    // the new rate, which gives 115200 None.
    EXPECT_TRUE(port->setBaudRate(115200));
    ASSERT_FALSE(recorder.configurations().empty());
    EXPECT_EQ(recorder.configurations().back(), line(115200, platform::Parity::Even));
    EXPECT_TRUE(port->setParity(platform::Parity::None));
    EXPECT_EQ(recorder.configurations().back(), line(115200, platform::Parity::None));
    EXPECT_EQ(port->settings(), line(115200, platform::Parity::None));
    // A rate the driver's list lacks is refused, and the line keeps its rate.
    recorder.clear();
    // The refused rate sends no configuration to the line at all.
    EXPECT_FALSE(port->setBaudRate(250000));
    EXPECT_TRUE(recorder.configurations().empty());
    EXPECT_EQ(port->settings().baud, 115200u);
    port->close();
    // This fails because the port is closed.
    EXPECT_FALSE(port->setBaudRate(9600)); // nothing open
    expectListsUntouched();
}

TEST_F(WindowPort, RefusesWhatTheWindowsDriverCannotDo) {
    const struct {
        const char* what;
        QString port;
        platform::LineSettings asked;
    } cases[] = {
        {"a rate outside the list", QStringLiteral("COM2"), line(250000, platform::Parity::None)},
        {"a port that is no COM name", pty.slavePath(), line(9600, platform::Parity::None)},
        {"four data bits", QStringLiteral("COM2"), line(9600, platform::Parity::None, 4)},
    };
    // Each case must fail with a non-empty reason and leave the port neither open nor marked
    // openedByUs. The second case passes the pty's own device path, which COM2 maps to, yet it is
    // still refused because it is not a COM name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        EXPECT_FALSE(port->open(c.port, c.asked, &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(port->isOpen());
        EXPECT_FALSE(port->openedByUs());
    }
    // None of the refused cases may reach the point of configuring a line.
    EXPECT_TRUE(recorder.configurations().empty());
}

TEST_F(WindowPort, APortThatWillNotOpenShowsTheWindowsMessage) {
    // COM3 maps to a path inside the private folder that does not exist. The open therefore passes
    // the settings checks and fails on the device itself.
    platform::SettingsStore::setPortMapping(QStringLiteral("COM3"),
                                            home.path() + QStringLiteral("/no-such-device"));
    EXPECT_FALSE(port->open(QStringLiteral("COM3"), line(9600, platform::Parity::None)));
    // Exactly one dialog is shown, and it begins with the window's usual message.
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.texts().front().startsWith(QStringLiteral("当前串口号已经被占用")))
        << dialogs.texts().front().toStdString();
    EXPECT_FALSE(form->PortOpened);
}
