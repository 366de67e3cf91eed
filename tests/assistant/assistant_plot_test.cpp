// The plot on the assistant page end to end: a test holds the device end of a
// pseudo-terminal, sends text lines and float32 frames cut at random places, and checks the
// samples the plot keeps, the record file row for row, the exports, the window growing for
// the plot, and the plot's settings across a restart.

#include "gbk.h"
#include "main_form.h"
#include "plot_range_dialog.h"
#include "plot_widget.h"
#include "pty.h"
#include "send_list_dialog.h"
#include "send_list_panel.h"
#include "settings_store.h"
#include "test_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <thread>

using testing_support::waitUntil;

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

qint64 noonPlus(int ms) {
    return QDateTime(QDate(2026, 3, 14), QTime(12, 0)).toMSecsSinceEpoch() + ms;
}

QByteArray fileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// One sample as the test means it: channel names with the text each value should have in
// the CSV (its shortest form), in the order they appear on the line.
struct Expected {
    std::vector<std::pair<QString, QByteArray>> values;
};

// The record CSV, built from what the test sent: columns in the order the
// channels first appeared, a header at the start and again whenever a new channel appears,
// an empty field for a channel missing from a sample.
QByteArray expectedCsv(const std::vector<Expected>& samples) {
    QStringList columns;
    QByteArray csv;
    bool headerDue = true;
    for (const Expected& sample : samples) {
        for (const auto& [name, text] : sample.values)
            if (!columns.contains(name)) {
                columns << name;
                headerDue = true;
            }
        if (headerDue) {
            csv += columns.join(QLatin1Char(',')).toUtf8() + '\n';
            headerDue = false;
        }
        QByteArrayList fields;
        for (const QString& column : columns) {
            QByteArray field;
            for (const auto& [name, text] : sample.values)
                if (name == column) field = text;
            fields << field;
        }
        csv += fields.join(',') + '\n';
    }
    return csv;
}

QByteArray float32Frame(const std::vector<float>& values) {
    QByteArray frame;
    for (const float value : values) {
        char bytes[4];
        std::memcpy(bytes, &value, 4); // the test machine is little-endian, as the wire is
        frame.append(bytes, 4);
    }
    return frame + QByteArray("\x00\x00\x80\x7f", 4);
}

class PlotPage : public ::testing::Test {
protected:
    PlotPage() {
        platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), pty.slavePath());
        form = std::make_unique<TMainForm>();
        auto handler = form->ComDriver->OnReceiveData;
        form->ComDriver->OnReceiveData = [this, handler](TNoxCommDriver* s, const void* d,
                                                         std::int32_t n) {
            handler(s, d, n);
            received += n;
        };
        form->setReceiveClock([this] { return clockMs; });
        form->show();
        form->RzPageControl1->setCurrentIndex(1);
        page = form->Assistant;
    }
    ~PlotPage() override { form.reset(); }

    void openPort() {
        form->ComboBox2->setCurrentIndex(12); // 115200
        form->BitBtn3Click();
        ASSERT_TRUE(form->PortOpened);
        ASSERT_EQ(pty.slaveBaud(), 115200u);
    }
    // Sends `bytes` as a device at 115200 baud would: in pieces of random sizes, so that
    // lines and frames are cut anywhere, each piece after the wire time of the one before
    // (10 bits a byte), from a thread of its own while the window runs. Returns when the
    // window has received all of it.
    void sendCut(const QByteArray& bytes) {
        const qint64 before = received;
        std::vector<qsizetype> pieces;
        for (qsizetype at = 0; at < bytes.size();) {
            pieces.push_back(std::min<qsizetype>(bytes.size() - at, 1 + random.bounded(40)));
            at += pieces.back();
        }
        std::atomic<bool> sent{true};
        std::thread device([&] {
            const auto start = std::chrono::steady_clock::now();
            qsizetype at = 0;
            for (const qsizetype piece : pieces) {
                // Not before the bytes ahead of it could have crossed the wire.
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(at * 10 * 1000000 / 115200));
                if (!pty.send(bytes.mid(at, piece))) sent = false;
                at += piece;
            }
        });
        const bool arrived = waitUntil([&] { return received == before + bytes.size(); }, 60000);
        device.join();
        ASSERT_TRUE(sent);
        ASSERT_TRUE(arrived) << received - before << " of " << bytes.size();
    }
    QString temporary(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    testing_support::PrivateConfigHome home;
    testing_support::RecordingDialogs dialogs;
    platform::PtyPair pty;
    std::unique_ptr<TMainForm> form;
    AssistantPage* page = nullptr;
    qint64 clockMs = noonPlus(0);
    qint64 received = 0; // bytes the window received, whatever the receive area keeps
    QTemporaryDir folder;
    QRandomGenerator random{20261214};
};

} // namespace

// "波形显示" in the receive area's menu shows the plot below the receive area; the window
// grows by the plot's height and the receive area keeps its place and size; off again, the
// window is as it was.
TEST_F(PlotPage, ShownBelowTheReceiveAreaTheWindowGrows) {
    std::unique_ptr<QMenu> menu(form->createReceiveAreaMenu());
    ASSERT_TRUE(menu->actions().contains(form->PlotViewAction));
    EXPECT_EQ(form->PlotViewAction->text(), QStringLiteral("波形显示"));
    form->RzPageControl1->setCurrentIndex(0);
    menu.reset(form->createReceiveAreaMenu());
    EXPECT_FALSE(menu->actions().contains(form->PlotViewAction)); // the ISP page's messages
    form->RzPageControl1->setCurrentIndex(1);
    testing_support::pumpFor(50);

    const QSize windowBefore = form->size();
    const QRect memoBefore(form->Memo1->mapTo(form.get(), QPoint(0, 0)), form->Memo1->size());
    EXPECT_FALSE(page->plotView()->isVisible());

    form->PlotViewAction->trigger();
    testing_support::pumpFor(50);
    EXPECT_TRUE(page->plotView()->isVisible());
    EXPECT_EQ(form->width(), windowBefore.width());
    EXPECT_EQ(form->height(), windowBefore.height() + 200);
    EXPECT_EQ(QRect(form->Memo1->mapTo(form.get(), QPoint(0, 0)), form->Memo1->size()), memoBefore);
    const QPoint plotTop = page->plotView()->mapTo(form.get(), QPoint(0, 0));
    EXPECT_GT(plotTop.y(), memoBefore.bottom());
    EXPECT_EQ(page->plotView()->height(), 200 - page->receiveSplitter()->handleWidth());
    EXPECT_LE(page->plotView()->mapTo(form.get(), QPoint(0, page->plotView()->height())).y(),
              form->RzPageControl1->mapTo(form.get(), QPoint(0, 0)).y());

    form->PlotViewAction->trigger();
    testing_support::pumpFor(50);
    EXPECT_FALSE(page->plotView()->isVisible());
    EXPECT_EQ(form->size(), windowBefore);
    EXPECT_EQ(QRect(form->Memo1->mapTo(form.get(), QPoint(0, 0)), form->Memo1->size()), memoBefore);
}

// Text lines of the three forms and lines that are no sample, cut at random places, become
// the plot's samples; the record file holds them row for row as the test sent them.
TEST_F(PlotPage, TextLinesBecomeSamplesAndTheRecordEqualsWhatWasSent) {
    const QString record = temporary("plot.csv");
    page->setPlotView(true);
    ASSERT_TRUE(page->setPlotRecordFile(record));
    openPort();

    QByteArray sent;
    std::vector<Expected> expected;
    for (int n = 0; n < 600; ++n) {
        const QByteArray a = QByteArray::number(n), b = QByteArray::number(n * 0.25),
                         c = QByteArray::number(-n - 1);
        switch (n % 6) {
        case 0: // positional: blanks, tabs and commas
            sent += a + "," + b + "\t" + c + "\r\n";
            expected.push_back({{{"ch1", a}, {"ch2", b}, {"ch3", c}}});
            break;
        case 1: // name:value pairs, one name missing
            sent += "temp:" + b + " hum:" + a + "\n";
            expected.push_back({{{"temp", b}, {"hum", a}}});
            break;
        case 2:
            sent += "hum:" + c + "\r\n";
            expected.push_back({{{"hum", c}}});
            break;
        case 3: // a prefix and comma-separated numbers
            sent += "data:" + c + "," + a + "\r\n";
            expected.push_back({{{"ch1", c}, {"ch2", a}}});
            break;
        case 4: // not a sample
            sent += "boot ok, " + a + " tries\r\n";
            break;
        case 5: // numbers written longer than their shortest form
            sent += "+" + a + ".50,-3e2\r";
            expected.push_back({{{"ch1", QByteArray::number(n + 0.5)}, {"ch2", "-300"}}});
            break;
        }
    }
    sendCut(sent);
    page->flushPlotRecording();
    EXPECT_EQ(fileContent(record), expectedCsv(expected));

    const plot::ChannelStore& store = page->plotView()->store();
    EXPECT_EQ(store.samplesAdded(), static_cast<qint64>(expected.size()));
    EXPECT_EQ(page->plotView()->channelNames(), (QStringList{"ch1", "ch2", "ch3", "temp", "hum"}));
    // The last sample kept: the last line of the stream.
    const std::vector<plot::Sample> kept = store.keptSamples(plot::NumberWidth::Double);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().values, (std::vector<plot::ChannelValue>{{0, 599.5}, {1, -300}}));
    EXPECT_TRUE(dialogs.messages.empty());
}

// With time stamps on, the record has a time column first: the arrival of the line.
TEST_F(PlotPage, TimeStampsPutTheArrivalTimeFirst) {
    const QString record = temporary("stamped.csv");
    form->TimeStampsAction->setChecked(true);
    ASSERT_TRUE(page->setPlotRecordFile(record));
    openPort();
    clockMs = noonPlus(5);
    sendCut("1,2\r\n");
    clockMs = noonPlus(1250);
    sendCut("3,4,5\r\n");
    page->flushPlotRecording();
    EXPECT_EQ(fileContent(record), QByteArray("time,ch1,ch2\n"
                                              "2026-03-14T12:00:00.005,1,2\n"
                                              "time,ch1,ch2,ch3\n"
                                              "2026-03-14T12:00:01.250,3,4,5\n"));
    EXPECT_EQ(page->plotView()->store().xAxis(), plot::XAxis::ArrivalTime);
}

// Float32 frames, cut anywhere, one frame without its end marker among them: the samples are
// the frames' values, the record writes them in the shortest form of a float.
TEST_F(PlotPage, Float32FramesBecomeSamplesAndTheRecordEqualsWhatWasSent) {
    const QString record = temporary("frames.csv");
    page->setPlotFormat(plot::InputFormat::Float32);
    page->setPlotView(true);
    ASSERT_TRUE(page->setPlotRecordFile(record));
    openPort();

    // Quarters are exact in a float; the literals of the last channel are not, and are
    // written back as the float they are ("0.1"), never as the double it widens to.
    const struct {
        float value;
        const char* text;
    } inexact[] = {{0.1f, "0.1"}, {0.2f, "0.2"}, {-0.7f, "-0.7"}, {2.7f, "2.7"}, {1e-5f, "1e-05"}};
    QByteArray sent;
    std::vector<Expected> expected;
    std::vector<std::vector<float>> frames;
    for (int n = 0; n < 500; ++n) {
        std::vector<float> frame;
        Expected row;
        for (int k = 0; k < 5; ++k) {
            const double value = n * (k + 1) / 4.0 - 7;
            frame.push_back(static_cast<float>(value));
            row.values.push_back(
                {QStringLiteral("ch%1").arg(k + 1), QByteArray::number(value, 'g', 17)});
        }
        const auto& last = inexact[n % std::size(inexact)];
        frame.push_back(last.value);
        row.values.push_back({QStringLiteral("ch6"), QByteArray(last.text)});
        sent += float32Frame(frame);
        frames.push_back(frame);
        expected.push_back(row);
    }
    sendCut(sent);
    page->flushPlotRecording();
    EXPECT_EQ(fileContent(record), expectedCsv(expected));

    const std::vector<plot::Sample> kept =
        page->plotView()->store().keptSamples(plot::NumberWidth::Float);
    ASSERT_EQ(kept.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        for (std::size_t k = 0; k < 6; ++k)
            ASSERT_EQ(static_cast<float>(kept[i].values[k].value), frames[i][k]) << i << "," << k;
}

// Bad input never stops the page: a value for a 33rd channel is ignored with one status
// message, NaN is counted and not drawn, a line of a megabyte without an end is dropped.
TEST_F(PlotPage, BadInputIsCountedAndTheStreamGoesOn) {
    page->setPlotView(true);
    openPort();
    QByteArray wide;
    for (int k = 1; k <= 33; ++k)
        wide += QByteArray::number(k) + (k < 33 ? "," : "\r\n");
    sendCut(wide + "1,nan,inf\r\n");
    EXPECT_EQ(form->statusText(0), QStringLiteral("通道超过 32 个，多余的通道已忽略"));
    form->setStatusText(0, QString());
    sendCut(wide);
    EXPECT_EQ(form->statusText(0), QString()); // told once
    // A megabyte without a line end, from a thread: the window reads it while it arrives.
    const QByteArray longLine(1024 * 1024, '7');
    const qint64 before = received;
    std::thread device([&] {
        for (qsizetype at = 0; at < longLine.size(); at += 4096)
            pty.send(longLine.mid(at, 4096));
    });
    EXPECT_TRUE(waitUntil([&] { return received == before + longLine.size(); }, 60000));
    device.join();
    sendCut("\r\n5,6\r\n");
    const plot::ChannelStore& store = page->plotView()->store();
    EXPECT_EQ(store.samplesAdded(), 4);
    EXPECT_EQ(store.channelCount(), 32);
    EXPECT_EQ(store.nonFiniteValues(), 2u);
    EXPECT_EQ(store.keptSamples(plot::NumberWidth::Double).back().values,
              (std::vector<plot::ChannelValue>{{0, 5}, {1, 6}}));
}

// Pause and run on the page: the button and the space bar; paused, the samples are still
// kept.
TEST_F(PlotPage, PausedThePictureStaysWhileSamplesAreKept) {
    page->setPlotView(true);
    openPort();
    PlotWidget* plot = page->plotView();
    sendCut("1,2\r\n");
    plot->setFocus();
    ASSERT_TRUE(waitUntil([&] { return plot->hasFocus(); }, 2000));
    QTest::keyClick(plot, Qt::Key_Space);
    EXPECT_TRUE(plot->paused());
    EXPECT_EQ(plot->pauseButton()->text(), QStringLiteral("运行"));
    sendCut("3,4\r\n5,6\r\n");
    EXPECT_EQ(plot->store().samplesAdded(), 3);
    plot->pauseButton()->click();
    EXPECT_FALSE(plot->paused());
    EXPECT_EQ(plot->pauseButton()->text(), QStringLiteral("暂停"));
}

// The exports: the kept samples as CSV (one header naming every channel), the picture as PNG.
TEST_F(PlotPage, ExportsTheKeptSamplesAndThePicture) {
    page->setPlotView(true);
    page->setPlotPoints(10);
    openPort();
    QByteArray sent;
    for (int n = 0; n < 15; ++n)
        sent += n == 12 ? QByteArray("a:1 b:2 c:3\r\n") : "a:" + QByteArray::number(n) + "\r\n";
    sendCut(sent);
    const QString csv = temporary("export");
    dialogs.saveAnswers << csv;
    std::unique_ptr<QMenu> menu(page->createPlotMenu());
    QAction* exportCsv = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("导出CSV...")) exportCsv = action;
    ASSERT_NE(exportCsv, nullptr);
    exportCsv->trigger();
    EXPECT_EQ(fileContent(csv + ".csv"), QByteArray("a,b,c\n5,,\n6,,\n7,,\n8,,\n9,,\n10,,\n"
                                                    "11,,\n1,2,3\n13,,\n14,,\n"));
    const QString png = temporary("picture.png");
    ASSERT_TRUE(page->exportPlotPng(png));
    const QImage image(png);
    EXPECT_EQ(image.size(), page->plotView()->size() * page->plotView()->devicePixelRatio());
    EXPECT_FALSE(page->exportPlotCsv(folder.filePath("no/such/folder/x.csv")));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("无法创建文件")));
    // A record file that cannot be opened: a message, no recording, the plot goes on.
    EXPECT_FALSE(page->setPlotRecordFile(folder.filePath("no/such/folder/r.csv")));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_TRUE(dialogs.messages[1].text.startsWith(QStringLiteral("无法打开记录文件")));
    EXPECT_FALSE(page->plotRecording());
    EXPECT_TRUE(page->plotOptions().recordFile.isEmpty());
    sendCut("a:15\r\n");
    EXPECT_EQ(page->plotView()->store().samplesAdded(), 16);
}

// The Y range dialog reads two boxes, each empty for automatic.
TEST(PlotYRange, ReadsTwoLimitsEachOptional) {
    const struct {
        const char *low, *high;
        std::optional<plot::YLimits> limits;
    } cases[] = {
        {"", "", plot::YLimits{}},
        {" -1.5 ", "", plot::YLimits{-1.5, std::nullopt}},
        {"", "2e3", plot::YLimits{std::nullopt, 2000.0}},
        {"-10", "10", plot::YLimits{-10.0, 10.0}},
        {"5", "5", std::nullopt},
        {"6", "5", std::nullopt},
        {"x", "", std::nullopt},
        {"", "nan", std::nullopt},
        {"", "inf", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.low) + " | " + c.high);
        const plot::YLimitsReading reading =
            plot::readYLimits(QString::fromLatin1(c.low), QString::fromLatin1(c.high));
        EXPECT_EQ(reading.limits, c.limits);
        EXPECT_EQ(reading.problem.isEmpty(), c.limits.has_value());
    }
    PlotRangeDialog dialog({1.0, std::nullopt});
    EXPECT_EQ(dialog.lowEdit()->text(), QStringLiteral("1"));
    EXPECT_EQ(dialog.highEdit()->text(), QString());
    dialog.highEdit()->setText(QStringLiteral("0"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected); // refused, the dialog stays open
    EXPECT_EQ(dialog.problemLabel()->text(), QStringLiteral("最小值须小于最大值"));
    dialog.highEdit()->setText(QStringLiteral("3.5"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.limits(), (plot::YLimits{1.0, 3.5}));
}

// Settings: untouched, the file gets none of the plot's keys; set, they come back after a
// restart and take effect.
TEST(PlotSettings, KeptAcrossARestartAndAbsentWhileUnused) {
    testing_support::PrivateConfigHome home;
    ASSERT_TRUE(platform::SettingsStore::createKey());
    testing_support::RecordingDialogs dialogs;
    QTemporaryDir folder;
    {
        TMainForm form;
        form.show();
        form.close();
    }
    const QByteArray untouched = fileContent(platform::SettingsStore::filePath());
    EXPECT_FALSE(untouched.contains("Plot")) << untouched.toStdString();

    const QString record = folder.filePath("kept.csv");
    {
        TMainForm form;
        form.show();
        form.RzPageControl1->setCurrentIndex(1);
        form.PlotViewAction->trigger();
        form.Assistant->setPlotFormat(plot::InputFormat::Float32);
        form.Assistant->setPlotPoints(5000);
        form.Assistant->setPlotYRange(-2.5, std::nullopt);
        ASSERT_TRUE(form.Assistant->setPlotRecordFile(record));
        form.close();
    }
    const QByteArray written = fileContent(platform::SettingsStore::filePath());
    for (const char* line :
         {"PlotView=1", "PlotFormat=float32", "PlotPoints=5000", "PlotYMin=-2.5", "PlotYMax=\n"})
        EXPECT_TRUE(written.contains(line)) << line << "\n" << written.toStdString();
    {
        TMainForm form;
        const assistant::PlotOptions& read = form.Assistant->plotOptions();
        EXPECT_TRUE(read.view);
        EXPECT_TRUE(form.PlotViewAction->isChecked());
        EXPECT_EQ(read.format, plot::InputFormat::Float32);
        EXPECT_EQ(form.Assistant->plotView()->store().points(), 5000);
        EXPECT_EQ(read.yMin, -2.5);
        EXPECT_EQ(read.yMax, std::nullopt);
        EXPECT_EQ(read.recordFile, record);
        EXPECT_TRUE(form.Assistant->plotRecording());
        // Shown at start: the plot has room of its own below the receive area.
        form.show();
        ASSERT_TRUE(waitUntil([&] { return form.Assistant->plotView()->isVisible(); }, 3000));
        testing_support::pumpFor(50);
        EXPECT_GE(form.Assistant->plotView()->height(),
                  form.Assistant->plotView()->minimumSizeHint().height());
        EXPECT_GE(form.Memo1->height(), 100);
        // Off again: the keys say so.
        form.PlotViewAction->trigger();
        form.Assistant->setPlotRecordFile(QString());
        form.close();
    }
    const QByteArray off = fileContent(platform::SettingsStore::filePath());
    EXPECT_TRUE(off.contains("PlotView=0")) << off.toStdString();
    EXPECT_TRUE(off.contains("PlotRecordFile=\n")) << off.toStdString();
    EXPECT_TRUE(dialogs.messages.empty());
}

// The page with the plot of four channels, automatic and fixed Y, paused with the pointer's
// readout, and the send list's panel and editor, at the design size and maximised: the plot
// lies whole inside the window and its readout names every channel. With
// ASSISTANT_SCREENSHOT_DIR set, the pictures are saved there to be looked at.
TEST_F(PlotPage, PicturesOfThePlotAndTheSendList) {
    const QString folderOut = qEnvironmentVariable("ASSISTANT_SCREENSHOT_DIR");
    const auto save = [&](QWidget* widget, const char* name) {
        if (!folderOut.isEmpty())
            widget->grab().save(QDir(folderOut).filePath(QString::fromLatin1(name)));
    };
    page->setPlotView(true);
    openPort();
    QByteArray sent;
    for (int n = 0; n < 400; ++n) {
        const double t = n / 25.0;
        sent += platform::toGbk(QStringLiteral("温度:%1 湿度:%2 电压:%3 电流:%4\r\n")
                                    .arg(20 * std::sin(t), 0, 'f', 2)
                                    .arg(25 + 5 * std::cos(t / 2), 0, 'f', 2)
                                    .arg(10 * std::sin(3 * t) - 5, 0, 'f', 2)
                                    .arg(n % 100 < 50 ? 15 : -15));
    }
    sendCut(sent);
    PlotWidget* plot = page->plotView();
    ASSERT_EQ(plot->channelNames().size(), 4);
    const auto wholeInside = [&] {
        const QRect inWindow(plot->mapTo(form.get(), QPoint(0, 0)), plot->size());
        return QRect(QPoint(0, 0), form->size()).contains(inWindow);
    };
    testing_support::pumpFor(150);
    EXPECT_TRUE(wholeInside());
    save(form.get(), "assistant-plot.png");

    page->setPlotYRange(-30, 40);
    testing_support::pumpFor(150);
    save(form.get(), "assistant-plot-fixed-y.png");

    plot->setPaused(true);
    const QPoint middle = plot->plotArea().center();
    QMouseEvent move(QEvent::MouseMove, middle, plot->mapToGlobal(middle), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    testing_support::pumpFor(150);
    const QStringList readout = plot->readout();
    ASSERT_EQ(readout.size(), 5) << readout.join(QLatin1Char('|')).toStdString();
    for (const QString& name : plot->channelNames())
        EXPECT_TRUE(readout.join(QLatin1Char('\n')).contains(name + QStringLiteral(": ")));
    save(form.get(), "assistant-plot-paused.png");

    form->showMaximized();
    // Without a window manager (a bare X server) nothing maximises: the screen's size then.
    if (!waitUntil([&] { return form->width() > 572; }, 1000))
        form->setGeometry(form->screen()->availableGeometry());
    ASSERT_TRUE(waitUntil([&] { return form->width() > 572; }, 3000));
    testing_support::pumpFor(150);
    EXPECT_TRUE(wholeInside());
    save(form.get(), "assistant-plot-maximized.png");
    form->showNormal();

    page->setSendList(
        {{"读寄存器", "01 03 00 00 00 0A", true, 100, sending::Checksum::Crc16Modbus},
         {"AT", "AT", false, 0, sending::Checksum::None, 0, sending::LineEnd::CrLf},
         {"复位", "AA 55 01", true, 500, sending::Checksum::Sum8, 2},
         {"版本", "AT+GMR", false, 0, sending::Checksum::None, 0, sending::LineEnd::CrLf}});
    page->setSendListPanelShown(true);
    testing_support::pumpFor(150);
    SendListPanel* panel = page->sendListPanel();
    for (QPushButton* button : panel->findChildren<QPushButton*>())
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    save(panel, "send-list-panel.png");
    SendListDialog editor(page->sendList());
    editor.show();
    testing_support::pumpFor(150);
    save(&editor, "send-list-editor.png");
}
