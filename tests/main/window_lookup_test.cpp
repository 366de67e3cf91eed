// A network port whose host name takes long to look up (a broken DNS) does not freeze the
// window: while "下载" waits for the name, the window's event loop keeps turning.

#include "host_lookup.h"
#include "main_form.h"
#include "settings_store.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr int kLookupMs = 800;
constexpr int kTickMs = 20;

class SlowLookup : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setHostResolver(
            [this](const char* host, const char*, const addrinfo*, addrinfo**) {
                askedFor = QString::fromUtf8(host);
                std::this_thread::sleep_for(std::chrono::milliseconds(kLookupMs));
                return EAI_NONAME;
            });
    }
    void TearDown() override { platform::setHostResolver({}); }

    testing_support::PrivateConfigHome home;
    testing_support::RecordingDialogs dialogs;
    QString askedFor;
};

} // namespace

TEST_F(SlowLookup, TheWindowKeepsTurningWhileANetworkPortsNameIsLookedUp) {
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"),
                                            QStringLiteral("rfc2217://slow-dns.example:2217"));
    TMainForm form;
    form.MCUType->setCurrentIndex(6); // STM32: the window's own port
    form.ComboBox1->setCurrentIndex(0);
    form.CheckBox2->setChecked(false);
    form.Edit2->setText(home.path() + QStringLiteral("/fw.bin"));

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(kTickMs);
    QElapsedTimer pressed;
    pressed.start();
    form.BitBtn1->click();
    const qint64 tookMs = pressed.elapsed();

    EXPECT_EQ(askedFor, QStringLiteral("slow-dns.example"));
    ASSERT_GE(tookMs, kLookupMs); // the press returned only once the name had no answer
    // A blocked thread would have run no tick at all until the press returned.
    EXPECT_GE(ticks, kLookupMs / kTickMs / 4) << "ticks: " << ticks;
    // The port could not be had: the window's message, and the button free again.
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_TRUE(dialogs.texts().front().contains(QStringLiteral("slow-dns.example")))
        << dialogs.texts().front().toStdString();
    EXPECT_TRUE(form.BitBtn1->isEnabled());
    EXPECT_FALSE(form.PortOpened);
}

TEST_F(SlowLookup, APressDuringTheLookupStartsNoSecondDownload) {
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"),
                                            QStringLiteral("rfc2217://slow-dns.example:2217"));
    TMainForm form;
    form.MCUType->setCurrentIndex(6);
    form.ComboBox1->setCurrentIndex(0);
    form.CheckBox2->setChecked(false);
    form.Edit2->setText(home.path() + QStringLiteral("/fw.bin"));
    int lookups = 0;
    platform::setHostResolver([&](const char*, const char*, const addrinfo*, addrinfo**) {
        ++lookups;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLookupMs));
        return EAI_NONAME;
    });
    // The automatic download's timer fires while the first press waits for the name.
    QTimer::singleShot(kLookupMs / 4, &form, [&] { form.BitBtn1Click(); });
    form.BitBtn1Click();
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(dialogs.texts().size(), 1);
}
