// How long one picture of the plot takes, and how long taking samples in takes, with the
// plot full: 8 channels of PlotPoints samples each, for PlotPoints 1,000 and 1,000,000.
// The picture should cost about the same for both: each channel is drawn as one stroke per
// pixel column, whatever the number of samples.

#include "plot_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

std::vector<plot::Sample> eightChannels(int from, int count, int points) {
    std::vector<plot::Sample> samples(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        plot::Sample& sample = samples[static_cast<std::size_t>(n)];
        for (int k = 0; k < 8; ++k)
            // A few periods over the whole window whatever its length, with a little noise, so
            // that both pictures look alike and differ only in how many samples they hold.
            sample.values.push_back(
                {k, 100 * std::sin(2 * std::numbers::pi * (3 + k) * (from + n) / points) +
                        ((from + n) * 7919 % 11) - 5 + 20 * k});
    }
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QStringList names;
    for (int k = 1; k <= 8; ++k)
        names << QStringLiteral("ch%1").arg(k);
    std::printf("%10s %14s %16s %16s %16s\n", "points", "add ms/10k", "reduce ms mean",
                "picture ms mean", "picture ms max");
    for (const int points : {1000, 1'000'000}) {
        PlotWidget widget;
        widget.resize(1200, 400);
        widget.setPoints(points);
        widget.addSamples(eightChannels(0, points, points), names);
        QElapsedTimer clock;
        clock.start();
        widget.addSamples(eightChannels(points, 10'000, points), names);
        const double addMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // The reduction alone: 8 channels on 1,100 columns.
        const plot::Range x = *widget.store().xRange();
        clock.restart();
        for (int i = 0; i < 20; ++i)
            for (int k = 0; k < 8; ++k)
                widget.store().columns(k, x, 1100);
        const double reduceMs = static_cast<double>(clock.nsecsElapsed()) / 1e6 / 20;
        QImage image(widget.size(), QImage::Format_RGB32);
        double totalMs = 0;
        double longestMs = 0;
        const int pictures = 20;
        for (int i = 0; i < pictures; ++i) {
            clock.restart();
            widget.render(&image);
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            totalMs += ms;
            longestMs = std::max(longestMs, ms);
        }
        std::printf("%10d %14.2f %16.2f %16.2f %16.2f\n", points, addMs, reduceMs,
                    totalMs / pictures, longestMs);
    }
    return 0;
}
