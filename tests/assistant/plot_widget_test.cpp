// The plot widget driven as a user would, offscreen: curves in their colours, the legend
// hiding and showing channels, pause and run, the readout under the pointer, a fixed Y range,
// and redrawing on its timer rather than per sample. With PLOT_SCREENSHOT_DIR set, the
// pictures are also saved there as PNG files to be looked at.

#include "event_wait.h"
#include "plot_widget.h"

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>

using testing_support::waitUntil;

// gtest picks up this overload for QString, so a failed comparison prints the text in quotes as
// UTF-8 rather than as raw bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Three of the four names are Chinese, so the legend and the readout are drawn with CJK text. The
// readout test compares its lines against these names by index.
const QStringList kNames{QStringLiteral("ch1"), QStringLiteral("温度"), QStringLiteral("湿度"),
                         QStringLiteral("电压")};

// Channel k at sample n: (k + 1)·n, whole numbers, so a readout can be checked exactly.
std::vector<plot::Sample> ramps(int from, int count, int channels = 4) {
    // For example, ramps(5, 1) gives one sample whose channels 0..3 hold 5, 10, 15 and 20. Because
    // from sets the first n, successive calls carry on the same ramp.
    std::vector<plot::Sample> samples;
    for (int n = from; n < from + count; ++n) {
        plot::Sample sample;
        for (int k = 0; k < channels; ++k)
            sample.values.push_back({k, double((k + 1) * n)});
        samples.push_back(sample);
    }
    return samples;
}

// Curves of the four channels crossing each other, for the pictures.
std::vector<plot::Sample> waves(int count) {
    std::vector<plot::Sample> samples;
    for (int n = 0; n < count; ++n) {
        // t rises by 0.02 per sample. Channel 3 is a square wave that flips between 15 and -15
        // every 100 samples.
        const double t = n / 50.0;
        samples.push_back({0,
                           plot::NumberWidth::Double,
                           {{0, 20 * std::sin(t)},
                            {1, 25 + 5 * std::cos(t / 2)},
                            {2, 10 * std::sin(3 * t) - 5},
                            {3, n % 200 < 100 ? 15.0 : -15.0}}});
    }
    return samples;
}

// Counts exact colour matches over the inclusive rectangle. Antialiased edge pixels are blended
// with the background and do not count, which is why the checks ask for more than 50 pixels rather
// than an exact figure.
int pixelsOf(const QImage& image, const QRect& area, const QColor& colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour) ++count;
    return count;
}

// The pointer moved over the widget, delivered at once on every platform.
void movePointer(PlotWidget& widget, QPoint position) {
    // sendEvent delivers the move synchronously, so readout() reflects the new position on the
    // very next line.
    QMouseEvent move(QEvent::MouseMove, position, widget.mapToGlobal(position), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &move);
}

QImage picture(PlotWidget& widget) {
    // Converting to one fixed format lets two pictures be compared with == and their pixel colours
    // compared exactly.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void saveForLooking(PlotWidget& widget, const char* name) {
    const QString folder = qEnvironmentVariable("PLOT_SCREENSHOT_DIR");
    // Without the variable nothing is written, so ordinary runs leave no files behind.
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

class PlotWidgetTest : public ::testing::Test {
protected:
    // A fixed font and size keep the legend and plot area laid out the same from run to run.
    // Waiting for exposure makes paints and grabs actually happen.
    PlotWidgetTest() {
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(12);
        widget.setFont(font);
        widget.resize(640, 300);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    bool redrawnAfter(int count) {
        // True once the widget has been painted more than count times, waiting at most 2000 ms.
        return waitUntil([&] { return widget.paintCount() > count; }, 2000);
    }
    PlotWidget widget;
};

} // namespace

TEST_F(PlotWidgetTest, ChannelsInTheirColoursAndTheLegendHidesThem) {
    widget.addSamples(waves(1000), kNames);
    // The first paint comes from the widget's timer, so the test waits for it before grabbing a
    // picture.
    ASSERT_TRUE(redrawnAfter(0));
    const QImage shown = picture(widget);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_GT(pixelsOf(shown, widget.plotArea(), PlotWidget::channelColour(channel)), 50)
            << channel;
    saveForLooking(widget, "plot-automatic");

    QSignalSpy toggled(&widget, &PlotWidget::channelShownChanged);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.legendEntryRect(1).center());
    EXPECT_FALSE(widget.channelShown(1));
    ASSERT_EQ(toggled.size(), 1);
    // The signal's first argument is the channel that changed.
    EXPECT_EQ(toggled[0][0].toInt(), 1);
    const QImage hidden = picture(widget);
    EXPECT_EQ(pixelsOf(hidden, widget.plotArea(), PlotWidget::channelColour(1)), 0);
    EXPECT_GT(pixelsOf(hidden, widget.plotArea(), PlotWidget::channelColour(2)), 50);

    QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.legendEntryRect(1).center());
    EXPECT_TRUE(widget.channelShown(1));
    EXPECT_GT(pixelsOf(picture(widget), widget.plotArea(), PlotWidget::channelColour(1)), 50);
}

TEST_F(PlotWidgetTest, RedrawsOnItsTimerNeverPerSample) {
    widget.addSamples(ramps(0, 10), kNames);
    ASSERT_TRUE(redrawnAfter(0));
    const int before = widget.paintCount();
    // Adds 4990 single samples, one call each.
    for (int n = 10; n < 5000; ++n)
        widget.addSamples(ramps(n, 1), kNames);
    // If any of those calls had asked for a repaint, it would be painted here and paintCount would
    // grow.
    QCoreApplication::sendPostedEvents(); // any update() asked for would be painted now
    EXPECT_EQ(widget.paintCount(), before);
    ASSERT_TRUE(redrawnAfter(before));
    // 10 from the first call plus 4990 single ones.
    EXPECT_EQ(widget.store().samplesAdded(), 5000);
}

TEST_F(PlotWidgetTest, PausedThePictureStaysWhileDataIsKept) {
    widget.addSamples(ramps(0, 500), kNames);
    ASSERT_TRUE(redrawnAfter(0));
    QSignalSpy pausedChanged(&widget, &PlotWidget::pausedChanged);
    // The widget must have focus to receive the Space key that pauses it.
    widget.setFocus();
    QTest::keyClick(&widget, Qt::Key_Space);
    ASSERT_TRUE(widget.paused());
    EXPECT_EQ(widget.pauseButton()->text(), QStringLiteral("运行"));
    const QImage still = picture(widget);

    // While paused the samples are still stored (500 + 700 = 1200), but the picture stays the
    // same.
    widget.addSamples(ramps(500, 700), kNames);
    EXPECT_EQ(widget.store().samplesAdded(), 1200);
    EXPECT_EQ(picture(widget), still);

    widget.pauseButton()->click();
    EXPECT_FALSE(widget.paused());
    EXPECT_EQ(widget.pauseButton()->text(), QStringLiteral("暂停"));
    EXPECT_NE(picture(widget), still);
    // The newest sample now ends the X axis: its values are read at the right edge.
    movePointer(widget, QPoint(widget.plotArea().right(), widget.plotArea().center().y()));
    EXPECT_EQ(widget.readout().value(1), QStringLiteral("ch1: 1199"));
    // One change from the Space key and one from the button.
    ASSERT_EQ(pausedChanged.size(), 2);
}

TEST_F(PlotWidgetTest, ReadoutShowsEveryShownChannelUnderThePointer) {
    widget.addSamples(ramps(0, 1000), kNames);
    ASSERT_TRUE(redrawnAfter(0));
    // Grabbing forces a paint, which gives plotArea its final size.
    picture(widget); // lays out the plot area
    const QRect area = widget.plotArea();
    for (const int x : {area.left() + 3, area.center().x(), area.right() - 5}) {
        movePointer(widget, QPoint(x, area.center().y()));
        const QStringList lines = widget.readout();
        // One header line plus a line for each of the four shown channels.
        ASSERT_EQ(lines.size(), 5) << x;
        ASSERT_TRUE(lines[0].startsWith(QStringLiteral("样本 ")));
        // mid(3) skips the two-character label and its space, leaving the sample number.
        const int n = lines[0].mid(3).toInt();
        // X maps linearly from sample 0 at the left edge to sample 999 at the right. For example,
        // with a width of 500, left + 3 reads 3·999/499 ≈ 6.
        EXPECT_NEAR(n, (x - area.left()) * 999.0 / (area.width() - 1), 0.5);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(lines[k + 1], kNames[k] + QStringLiteral(": %1").arg((k + 1) * n));
    }
    widget.setChannelShown(2, false);
    EXPECT_FALSE(widget.readout().join(QLatin1Char('\n')).contains(QStringLiteral("湿度")));
    widget.setChannelShown(2, true);

    movePointer(widget, QPoint(area.center().x() + 40, area.center().y() - 30));
    widget.setPaused(true);
    saveForLooking(widget, "plot-paused-readout");

    // Five pixels below the plot area the pointer is over nothing, and the readout is empty.
    movePointer(widget, QPoint(area.center().x(), area.bottom() + 5)); // under the plot
    EXPECT_TRUE(widget.readout().isEmpty());
}

// A constant 5 on a fixed range 0..20 lies a quarter of the way up; automatic, a flat line is
// drawn across the middle.
TEST_F(PlotWidgetTest, FixedYRangePlacesValuesWhereTheyBelong) {
    // 200 identical samples, with one channel holding 5.
    std::vector<plot::Sample> flat(200, plot::Sample{0, plot::NumberWidth::Double, {{0, 5}}});
    widget.addSamples(flat, {QStringLiteral("ch1")});
    // Scans the centre column, skipping the area's top and bottom rows, and collects the rows in
    // channel 0's colour. A single row means a one-pixel line at that column.
    const auto rowsOfChannel = [&] {
        const QImage image = picture(widget);
        const QRect area = widget.plotArea();
        std::vector<int> rows;
        for (int y = area.top() + 1; y < area.bottom(); ++y)
            if (image.pixelColor(area.center().x(), y) == PlotWidget::channelColour(0))
                rows.push_back(y);
        return rows;
    };
    widget.setFixedY(0, 20);
    const QRect area = widget.plotArea();
    const std::vector<int> fixedRows = rowsOfChannel();
    ASSERT_EQ(fixedRows.size(), 1u);
    // With a range of 0..20, the value 5 sits a quarter of the height up. For example, a height of
    // 201 puts it 50 rows above the bottom.
    EXPECT_NEAR(fixedRows[0], area.bottom() - 0.25 * (area.height() - 1), 1.0);

    // Empty optionals return the Y range to automatic.
    widget.setFixedY({}, {});
    const std::vector<int> automaticRows = rowsOfChannel();
    ASSERT_EQ(automaticRows.size(), 1u);
    EXPECT_NEAR(automaticRows[0], area.bottom() - 0.5 * (area.height() - 1), 1.0);
}

TEST_F(PlotWidgetTest, PicturesForLooking) {
    // Only runs when pictures are wanted.
    if (qEnvironmentVariable("PLOT_SCREENSHOT_DIR").isEmpty()) GTEST_SKIP();
    widget.addSamples(waves(1000), kNames);
    widget.setFixedY(-40, 40);
    // Painted once so the layout is settled before the picture is saved.
    picture(widget);
    saveForLooking(widget, "plot-fixed");
    widget.setFixedY({}, {});
    widget.resize(1600, 500);
    movePointer(widget, QPoint(900, 250));
    picture(widget);
    saveForLooking(widget, "plot-wide-readout");

    // Every channel there may be, at the design size: the legend wraps, nothing is cut off.
    widget.clear();
    QStringList names;
    for (int k = 0; k < plot::kMaxChannels; ++k)
        names << (k % 2 ? QStringLiteral("通道%1").arg(k + 1) : QStringLiteral("ch%1").arg(k + 1));
    widget.addSamples(ramps(0, 300, plot::kMaxChannels), names);
    widget.resize(640, 300);
    picture(widget);
    for (int k = 0; k < plot::kMaxChannels; ++k)
        EXPECT_TRUE(widget.rect().contains(widget.legendEntryRect(k))) << k;
    // After wrapping, the legend still leaves the plot more than 100 pixels of height.
    EXPECT_GT(widget.plotArea().height(), 100);
    saveForLooking(widget, "plot-32-channels");
}
