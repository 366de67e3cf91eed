#pragma once
// The assistant's plot: every channel as a curve in its colour, a legend whose entries hide
// and show channels, pause and run (the space bar, or the button), and the value of every
// channel under the mouse pointer. Samples go into the channel store as they come; the
// picture is redrawn on a timer, never per sample, each channel reduced to one vertical
// stroke per pixel column. Paused, the picture stays as it was while the store keeps taking
// what arrives.

#include "plot_store.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <vector>

class QToolButton;

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    // Redraw period: at least 20 pictures a second.
    static constexpr int kRedrawMs = 40;

    explicit PlotWidget(QWidget* parent = nullptr);
    ~PlotWidget() override;

    // Samples as the parser made them; `names` are all its channel names by id.
    void addSamples(const std::vector<plot::Sample>& samples, const QStringList& names);
    void clear();
    const plot::ChannelStore& store() const { return store_; }
    const QStringList& channelNames() const { return names_; }

    void setPoints(int points);
    void setXAxis(plot::XAxis axis);
    // An end left empty is set by the data.
    void setFixedY(std::optional<double> low, std::optional<double> high);

    bool paused() const { return frozen_.has_value(); }
    void setPaused(bool paused);
    bool channelShown(int channel) const;
    void setChannelShown(int channel, bool shown);
    static QColor channelColour(int channel);

    // Where things are, as last drawn.
    QRect legendEntryRect(int channel) const;
    QRect plotArea() const { return plotArea_; }
    QToolButton* pauseButton() const { return pause_; }
    // The readout under the pointer, a line each: the X value, then "name: value" for every
    // shown channel that has a value there; empty while the pointer is off the plot.
    QStringList readout() const;
    int paintCount() const { return paintCount_; }

    QSize sizeHint() const override { return {640, 240}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

signals:
    void pausedChanged(bool paused);
    void channelShownChanged(int channel, bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct ReadoutLine {
        int channel; // -1: the X value
        QString text;
    };
    std::vector<ReadoutLine> readoutLines() const;
    const plot::ChannelStore& drawnStore() const { return frozen_ ? *frozen_ : store_; }
    void layOutLegend();
    void redrawIfChanged();
    double xAtPixel(int px) const;
    QString xText(double x, double step) const;

    plot::ChannelStore store_;
    std::optional<plot::ChannelStore> frozen_; // the picture while paused
    QStringList names_;
    std::vector<bool> hidden_ = std::vector<bool>(plot::kMaxChannels, false);
    std::optional<double> fixedLow_;
    std::optional<double> fixedHigh_;

    QTimer redrawTimer_;
    bool changed_ = true;
    int paintCount_ = 0;

    QToolButton* pause_ = nullptr;
    std::vector<QRect> legendRects_;
    int legendBottom_ = 0;
    int yLabelWidth_ = 40;
    QRect plotArea_;
    plot::Range drawnX_;
    bool pointerInside_ = false;
    QPoint pointer_;
};
