/*
 * Draws the channels of a ChannelStore as one stroke per pixel column from minimum to maximum,
 * with a clickable legend, grid, axis labels, corner notes and a readout at the pointer. Incoming
 * samples always go into store_; pausing copies store_ into frozen_, and setting changes are
 * applied to both. Changes set changed_, and a timer repaints only when changed_ is set and the
 * widget is visible, so a flood of samples costs at most one repaint per interval, while pointer
 * moves and legend clicks repaint at once. paintEvent sets plotArea_ and drawnX_, which xAtPixel
 * and the readout read afterwards.
 */
#include "plot_widget.h"

#include "plot_axis.h"
#include "plot_csv.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <cmath>

namespace {

// Distinct on white and told apart by most colour-blind readers first; later channels take
// the darker shade of an earlier colour.
constexpr QRgb kChannelColours[] = {
    0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2, 0x17becf,
    0xbcbd22, 0x7f7f7f, 0x393b79, 0xad494a, 0x637939, 0xe7ba52, 0x843c39, 0x5254a3,
};

const QString kPauseText = QStringLiteral("暂停");
const QString kRunText = QStringLiteral("运行");
const QString kPausedMark = QStringLiteral("已暂停");
const QString kWaiting = QStringLiteral("等待数据…");
const QString kSampleAxis = QStringLiteral("样本");
const QString kNonFinite = QStringLiteral("未绘制的无穷值或非数值：%1");

constexpr int kPad = 6;
constexpr int kSwatch = 12;

QString valueText(double value) {
    return QString::fromLatin1(plot::shortestNumber(value, plot::NumberWidth::Double));
}

} // namespace

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PlotView"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // The whole widget is filled with the base colour on each paint, so Qt need not clear it
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    pause_ = new QToolButton(this);
    pause_->setObjectName(QStringLiteral("PlotPause"));
    pause_->setText(kPauseText);
    pause_->setFocusPolicy(Qt::NoFocus); // the space bar stays with the plot
    connect(pause_, &QToolButton::clicked, this, [this] { setPaused(!paused()); });

    // Samples only mark changed_; this timer turns that mark into at most one update() per
    // kRedrawMs.
    redrawTimer_.setInterval(kRedrawMs);
    connect(&redrawTimer_, &QTimer::timeout, this, &PlotWidget::redrawIfChanged);
    redrawTimer_.start();
}

PlotWidget::~PlotWidget() = default;

void PlotWidget::addSamples(const std::vector<plot::Sample>& samples, const QStringList& names) {
    for (const plot::Sample& sample : samples)
        store_.add(sample);
    // The legend is laid out again only when the number of names changes.
    if (names.size() != names_.size()) {
        names_ = names;
        layOutLegend();
    }
    // While paused, samples still go into store_ but do not ask for a redraw.
    if (!samples.empty() && !paused()) changed_ = true;
}

void PlotWidget::clear() {
    store_.clear();
    // The frozen copy is cleared as well, so a paused view empties too.
    if (frozen_) frozen_->clear();
    names_.clear();
    layOutLegend();
    changed_ = true;
}

void PlotWidget::setPoints(int points) {
    store_.setPoints(points);
    if (frozen_) frozen_->setPoints(points);
    changed_ = true;
}

void PlotWidget::setXAxis(plot::XAxis axis) {
    store_.setXAxis(axis);
    if (frozen_) frozen_->setXAxis(axis);
    changed_ = true;
}

void PlotWidget::setFixedY(std::optional<double> low, std::optional<double> high) {
    fixedLow_ = low;
    fixedHigh_ = high;
    changed_ = true;
}

void PlotWidget::setPaused(bool paused) {
    if (paused == this->paused()) return;
    // Pausing copies the whole store, so later samples do not change the paused picture; resuming
    // drops the copy.
    if (paused)
        frozen_ = store_;
    else
        frozen_.reset();
    pause_->setText(paused ? kRunText : kPauseText);
    changed_ = true;
    emit pausedChanged(paused);
}

bool PlotWidget::channelShown(int channel) const {
    return channel >= 0 && channel < plot::kMaxChannels &&
           !hidden_[static_cast<std::size_t>(channel)];
}

void PlotWidget::setChannelShown(int channel, bool shown) {
    // Ids outside 0 to kMaxChannels - 1 and settings that are already in place are ignored, so the
    // signal fires only on a real change.
    if (channel < 0 || channel >= plot::kMaxChannels || channelShown(channel) == shown) return;
    hidden_[static_cast<std::size_t>(channel)] = !shown;
    changed_ = true;
    emit channelShownChanged(channel, shown);
}

QColor PlotWidget::channelColour(int channel) {
    constexpr int count = static_cast<int>(std::size(kChannelColours));
    // abs and % keep the index inside the table for any id; ids past its 16 entries take a darker
    // shade, so channel 16 is channel 0's colour darkened by 150.
    const QColor base(kChannelColours[static_cast<std::size_t>(std::abs(channel) % count)]);
    return channel < count ? base : base.darker(150);
}

QRect PlotWidget::legendEntryRect(int channel) const {
    return channel >= 0 && channel < static_cast<int>(legendRects_.size())
               ? legendRects_[static_cast<std::size_t>(channel)]
               : QRect();
}

void PlotWidget::layOutLegend() {
    // Entries left to right, wrapping before the pause button.
    const QFontMetrics metrics(font());
    // A row is as tall as the text or the swatch, whichever is taller, plus 4 pixels.
    const int rowHeight = std::max(metrics.height(), kSwatch) + 4;
    const int right = pause_->x() - kPad;
    int x = kPad;
    int y = kPad;
    legendRects_.clear();
    for (const QString& name : names_) {
        const int entryWidth = kSwatch + 4 + metrics.horizontalAdvance(name) + 4;
        // A row wraps only after its first entry, so an entry wider than the room still gets a row
        // of its own instead of wrapping endlessly.
        if (x > kPad && x + entryWidth > right) {
            x = kPad;
            y += rowHeight;
        }
        legendRects_.emplace_back(x, y, entryWidth, rowHeight);
        x += entryWidth + 10;
    }
    // The plot starts below whichever is lower, the legend's last row or the pause button.
    legendBottom_ = std::max(y + rowHeight, pause_->geometry().bottom() + 1);
    changed_ = true;
}

void PlotWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    pause_->adjustSize();
    // The button moves before the legend is laid out, because the legend's right edge comes from
    // pause_->x().
    pause_->move(width() - pause_->width() - kPad, kPad);
    layOutLegend();
}

void PlotWidget::redrawIfChanged() {
    if (!changed_ || !isVisible()) return;
    // The flag is cleared before update(), so samples arriving after this point ask for the next
    // tick.
    changed_ = false;
    update();
}

double PlotWidget::xAtPixel(int px) const {
    // The first pixel column reads the oldest sample, the last one the newest.
    const int span = std::max(plotArea_.width() - 1, 1);
    const double x = drawnX_.low + (px - plotArea_.left()) * (drawnX_.high - drawnX_.low) / span;
    // On the sample axis the reading is rounded so the readout names a whole sample.
    return drawnStore().xAxis() == plot::XAxis::SampleNumber ? std::round(x) : x;
}

QString PlotWidget::xText(double x, double step) const {
    return drawnStore().xAxis() == plot::XAxis::ArrivalTime
               ? plot::timeLabel(x, step)
               : plot::numberLabel(x, std::max(step, 1.0));
}

std::vector<PlotWidget::ReadoutLine> PlotWidget::readoutLines() const {
    const plot::ChannelStore& store = drawnStore();
    // The readout needs the pointer inside the plot area and at least one kept sample.
    if (!pointerInside_ || !plotArea_.contains(pointer_) || !store.xRange()) return {};
    const double x = xAtPixel(pointer_.x());
    const bool byTime = store.xAxis() == plot::XAxis::ArrivalTime;
    std::vector<ReadoutLine> lines{
        {-1, byTime ? plot::timeLabel(x, 1)
                    : kSampleAxis + QLatin1Char(' ') + QString::number(std::llround(x))}};
    // Channels are also limited by names_, which the readout lines index.
    for (int channel = 0; channel < store.channelCount() && channel < names_.size(); ++channel) {
        if (!channelShown(channel)) continue;
        if (const auto point = store.valueNear(channel, x))
            lines.push_back(
                {channel, names_[channel] + QStringLiteral(": ") + valueText(point->y)});
    }
    return lines;
}

QStringList PlotWidget::readout() const {
    QStringList texts;
    for (const ReadoutLine& line : readoutLines())
        texts << line.text;
    return texts;
}

void PlotWidget::paintEvent(QPaintEvent*) {
    ++paintCount_;
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QFontMetrics metrics(font());
    const plot::ChannelStore& store = drawnStore();

    // Legend.
    for (int channel = 0; channel < static_cast<int>(legendRects_.size()); ++channel) {
        const QRect entry = legendRects_[static_cast<std::size_t>(channel)];
        const bool shown = channelShown(channel);
        const QRect swatch(entry.left(), entry.center().y() - kSwatch / 2, kSwatch, kSwatch);
        if (shown) {
            painter.fillRect(swatch, channelColour(channel));
        } else { // hidden: the outline of its colour only
            painter.setPen(channelColour(channel));
            painter.drawRect(swatch.adjusted(0, 0, -1, -1));
        }
        painter.setPen(shown ? palette().color(QPalette::Text)
                             : palette().color(QPalette::Disabled, QPalette::Text));
        painter.drawText(entry.adjusted(kSwatch + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         names_.value(channel));
    }

    // What the picture spans: every shown channel reduced to the columns of the plot area.
    const int top = legendBottom_ + kPad;
    const int bottom = height() - metrics.height() - kPad - 2;
    const std::optional<plot::Range> xRange = store.xRange();
    std::vector<std::vector<plot::Column>> columns;
    plot::Range yRange{-1, 1};
    std::vector<double> yTicks;
    const auto reduce = [&](int width) {
        // One entry per channel keeps vector index equal to channel id; hidden channels stay
        // empty, so they neither draw nor widen the Y range.
        columns.assign(static_cast<std::size_t>(store.channelCount()), {});
        if (!xRange) return;
        for (int channel = 0; channel < store.channelCount(); ++channel) {
            if (!channelShown(channel)) continue;
            columns[static_cast<std::size_t>(channel)] = store.columns(channel, *xRange, width);
        }
        yRange = plot::yRangeOf(columns, fixedLow_, fixedHigh_);
        // About one Y tick per 40 pixels of height, at least 2.
        yTicks = plot::numberTicks(yRange.low, yRange.high, std::max(2, (bottom - top) / 40));
    };
    const int right = width() - kPad - 1;
    // The first reduction uses the label width from the previous paint, since the tick labels are
    // not known before the Y range is.
    reduce(std::max(right - (kPad + yLabelWidth_ + 4), 1));
    const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : yRange.high - yRange.low;
    int labelWidth = 0;
    for (const double tick : yTicks)
        labelWidth =
            std::max(labelWidth, metrics.horizontalAdvance(plot::numberLabel(tick, yStep)));
    // The columns must match the plot area's width, so a new label width means reducing again with
    // the room left over.
    if (labelWidth != yLabelWidth_) { // the labels need other room: reduce again for the width
        yLabelWidth_ = labelWidth;
        reduce(std::max(right - (kPad + yLabelWidth_ + 4), 1));
    }
    plotArea_ =
        QRect(QPoint(kPad + yLabelWidth_ + 4, top), QPoint(right, std::max(bottom, top + 1)));
    // drawnX_ keeps the range this picture spans for xAtPixel, used by the readout between paints.
    drawnX_ = xRange.value_or(plot::Range{0, 1});

    const auto yPixel = [&](double value) {
        const double fraction = (value - yRange.low) / (yRange.high - yRange.low);
        const double pixel = plotArea_.bottom() - fraction * (plotArea_.height() - 1);
        // Values beyond the Y range, as with a fixed range, are pinned just outside the area,
        // where the clip hides them, so their strokes still reach the edge.
        return std::clamp(pixel, plotArea_.top() - 2.0, plotArea_.bottom() + 2.0);
    };

    // Grid and labels.
    const QColor gridColour = palette().color(QPalette::Mid).lighter(130);
    painter.setPen(gridColour);
    for (const double tick : yTicks) {
        const int y = static_cast<int>(std::lround(yPixel(tick)));
        painter.setPen(gridColour);
        painter.drawLine(plotArea_.left(), y, plotArea_.right(), y);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRect(kPad, y - metrics.height() / 2, yLabelWidth_, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, plot::numberLabel(tick, yStep));
    }
    if (xRange) {
        const bool byTime = store.xAxis() == plot::XAxis::ArrivalTime;
        const int maxTicks =
            std::max(2, plotArea_.width() /
                            (metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 20));
        const std::vector<double> xTicks =
            byTime ? plot::timeTicks(drawnX_.low, drawnX_.high, maxTicks)
                   : plot::numberTicks(drawnX_.low, drawnX_.high, maxTicks);
        const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
        // A single kept sample gives a zero span; the floor avoids dividing by it.
        const double span = std::max(drawnX_.high - drawnX_.low, 1e-9);
        for (const double tick : xTicks) {
            const int x = plotArea_.left() +
                          static_cast<int>(
                              std::lround((tick - drawnX_.low) / span * (plotArea_.width() - 1)));
            painter.setPen(gridColour);
            painter.drawLine(x, plotArea_.top(), x, plotArea_.bottom());
            const QString label = xText(tick, xStep);
            const int labelWidthX = metrics.horizontalAdvance(label);
            const int labelLeft =
                std::clamp(x - labelWidthX / 2, plotArea_.left(), width() - kPad - labelWidthX);
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(
                QRect(labelLeft, plotArea_.bottom() + 2, labelWidthX, metrics.height()),
                Qt::AlignCenter, label);
        }
    }
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(plotArea_.adjusted(0, 0, -1, -1));

    // Curves: per column a stroke from minimum to maximum, joined to the previous column.
    painter.save();
    painter.setClipRect(plotArea_);
    std::vector<QLineF> lines;
    for (int channel = 0; channel < static_cast<int>(columns.size()); ++channel) {
        const std::vector<plot::Column>& channelColumns =
            columns[static_cast<std::size_t>(channel)];
        lines.clear();
        std::optional<QPointF> previous;
        for (int c = 0; c < static_cast<int>(channelColumns.size()); ++c) {
            const plot::Column& column = channelColumns[static_cast<std::size_t>(c)];
            if (column.empty) continue;
            // Column c is drawn at the centre of pixel column c of the plot area.
            const double x = plotArea_.left() + c + 0.5;
            // previous survives empty columns, so the curve is bridged across a stretch with no
            // finite values.
            if (previous) lines.emplace_back(*previous, QPointF(x, yPixel(column.first)));
            lines.emplace_back(QPointF(x, yPixel(column.min)), QPointF(x, yPixel(column.max)));
            previous = QPointF(x, yPixel(column.last));
        }
        painter.setPen(QPen(channelColour(channel), 1));
        // Each channel's segments go out in one drawLines call.
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
    painter.restore();

    // Notes in the plot's corners.
    painter.setPen(palette().color(QPalette::Text));
    const QRect inner = plotArea_.adjusted(kPad, 2, -kPad, -2);
    if (!xRange) painter.drawText(plotArea_, Qt::AlignCenter, kWaiting);
    if (store.nonFiniteValues() > 0)
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignBottom,
                         kNonFinite.arg(store.nonFiniteValues()));
    if (paused()) {
        painter.setPen(QColor(0xc0, 0x30, 0x30));
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop, kPausedMark);
    }

    // The readout: a line at the pointer and a box with every shown channel's value.
    const std::vector<ReadoutLine> readings = readoutLines();
    if (!readings.empty()) {
        painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
        painter.drawLine(pointer_.x(), plotArea_.top(), pointer_.x(), plotArea_.bottom());
        int textWidth = 0;
        for (const ReadoutLine& line : readings)
            textWidth = std::max(textWidth, metrics.horizontalAdvance(line.text));
        const int boxWidth = textWidth + 2 * kPad + kSwatch + 4;
        const int boxHeight = static_cast<int>(readings.size()) * metrics.height() + 2 * kPad;
        QRect box(pointer_.x() + 12, pointer_.y() + 12, boxWidth, boxHeight);
        // A box that would pass the right edge flips to the pointer's left side; it is then held
        // inside the plot area at each edge.
        if (box.right() > plotArea_.right()) box.moveRight(pointer_.x() - 12);
        if (box.bottom() > plotArea_.bottom()) box.moveBottom(plotArea_.bottom());
        if (box.left() < plotArea_.left()) box.moveLeft(plotArea_.left());
        if (box.top() < plotArea_.top()) box.moveTop(plotArea_.top());
        painter.setPen(palette().color(QPalette::Mid));
        painter.setBrush(palette().color(QPalette::ToolTipBase));
        painter.drawRect(box);
        int y = box.top() + kPad;
        for (const ReadoutLine& line : readings) {
            // The header line (channel -1) gets no swatch.
            if (line.channel >= 0)
                painter.fillRect(QRect(box.left() + kPad, y + (metrics.height() - kSwatch) / 2,
                                       kSwatch, kSwatch),
                                 channelColour(line.channel));
            painter.setPen(palette().color(QPalette::ToolTipText));
            painter.drawText(QRect(box.left() + kPad + kSwatch + 4, y, textWidth, metrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, line.text);
            y += metrics.height();
        }
    }
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event) {
    pointerInside_ = true;
    pointer_ = event->position().toPoint();
    update(); // the readout follows the pointer at once; it is not a redraw per sample
}

void PlotWidget::leaveEvent(QEvent* event) {
    pointerInside_ = false;
    update();
    QWidget::leaveEvent(event);
}

void PlotWidget::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // A press on a legend entry toggles that channel and is consumed; any other press goes to
    // QWidget.
    for (int channel = 0; channel < static_cast<int>(legendRects_.size()); ++channel)
        if (legendRects_[static_cast<std::size_t>(channel)].contains(event->position().toPoint())) {
            setChannelShown(channel, !channelShown(channel));
            update();
            return;
        }
    QWidget::mousePressEvent(event);
}

void PlotWidget::keyPressEvent(QKeyEvent* event) {
    // Only a bare space toggles the pause; with a modifier held the key goes to QWidget.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        setPaused(!paused());
        update();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
