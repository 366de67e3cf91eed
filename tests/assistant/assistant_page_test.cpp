// The assistant page held by a window of the test's own: everything it needs from its window
// goes through AssistantHost, and everything the driver hands it arrives in one place.

#include "assistant_page.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <gtest/gtest.h>
#include <map>

using testing_support::waitUntil;

namespace {

// Records everything the page asks of its window: whether it is shown, whether a download runs,
// the status text per panel and each port choice in order.
class TestHost : public AssistantHost {
public:
    bool shown = false;
    bool downloading = false;
    std::map<int, QString> status;
    QList<std::pair<int, int>> choices;

    bool assistantShown() const override { return shown; }
    bool downloadRunning() const override { return downloading; }
    void setStatusText(int panel, const QString& text) override { status[panel] = text; }
    void portChoiceChanged(int portIndex, int baudIndex) override {
        choices.append({portIndex, baudIndex});
    }
};

class Page : public ::testing::Test {
protected:
    // Hands bytes to the page as the driver would, then waits up to 3 s for its deferred refresh
    // so the checks that follow see the updated area.
    void receive(const QByteArray& bytes) {
        page.ComDriverReceiveData(&driver, bytes.constData(),
                                  static_cast<std::int32_t>(bytes.size()));
        ASSERT_TRUE(waitUntil([&] { return !page.receiveRefreshPending(); }, 3000));
    }

    testing_support::PrivateConfigHome home;
    TNoxCommDriver driver;
    TestHost host;
    // Declared after driver and host, so both are built before the page takes them.
    AssistantPage page{&driver, host};
};

} // namespace

TEST_F(Page, ReceivesOnlyWhileItsHostShowsItAndCountsInTheHostsStatusLine) {
    page.showReceivePlaceholder();
    // While the host hides the page, received bytes are dropped entirely: no log, no count and no
    // status text for panel 2.
    receive("hidden");
    EXPECT_TRUE(page.ReceivedLog.isEmpty());
    EXPECT_EQ(page.ReceivedCount, 0);
    EXPECT_EQ(host.status.count(2), 0u);
    EXPECT_EQ(page.receiveAreaText(), QStringLiteral("接收区\n"));

    host.shown = true;
    // Counts add up across deliveries, 4 bytes then 1 giving R:5, and the area shows CR LF as a
    // single line break.
    receive("AB\r\n");
    receive("C");
    EXPECT_EQ(page.ReceivedLog, QByteArray("AB\r\nC"));
    EXPECT_EQ(host.status[2], QStringLiteral("R:5"));
    EXPECT_EQ(page.receiveAreaText(), QStringLiteral("AB\nC"));
    page.CheckHexRXD->setChecked(true);
    // Turning on hex redraws the whole log as two-digit hex, each byte followed by a space.
    EXPECT_EQ(page.receiveAreaText(), QStringLiteral("41 42 0D 0A 43 "));

    // The clear button empties the log and resets the count shown in the host's status line.
    page.BitBtn5Click();
    EXPECT_TRUE(page.ReceivedLog.isEmpty());
    EXPECT_EQ(host.status[2], QStringLiteral("R:0"));
    EXPECT_TRUE(page.receiveAreaText().isEmpty());
}

TEST_F(Page, AChosenPortAndRateGoToTheHostAndAClosedPortStaysClosed) {
    page.ComboBox1->setCurrentIndex(3);
    page.ComboBox2->setCurrentIndex(12);
    // The change handler passes both indices to the host exactly once and must leave the port
    // closed.
    page.ComboBox1Change();
    ASSERT_EQ(host.choices.size(), 1);
    EXPECT_EQ(host.choices[0], std::make_pair(3, 12));
    EXPECT_FALSE(page.PortOpened);
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_TRUE(host.status.empty());
}
