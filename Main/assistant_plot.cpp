// The assistant's plot below the receive area: shown by "波形显示" in the receive area's
// menu, fed with what the assistant receives, recorded to a CSV file, exported, and kept in
// the settings beside the long-session options. The picture itself is PlotWidget's.

#include "assistant_page.h"
#include "dialogs.h"
#include "plot_csv.h"
#include "plot_parser.h"
#include "plot_range_dialog.h"
#include "plot_widget.h"
#include "receive_recorder.h"
#include "settings_store.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <algorithm>
#include <memory>

namespace {

// The height the plot asks of the window when it is shown.
constexpr int kPlotHeight = 200;
// The point counts offered in the plot menu; a count from the settings file that is not among them
// is added to the menu.
constexpr int kPointChoices[] = {1000, 10'000, 100'000, 1'000'000};

// Shown in status panel 0 whenever the parser reports that channels beyond 32 were dropped.
const QString kChannelLimit = QStringLiteral("通道超过 32 个，多余的通道已忽略");

const QString kPlotView = QStringLiteral("PlotView");
// Every key the plot keeps. plotKeysWritten checks whether any of them is already in the settings
// file.
const QStringList kPlotKeys{kPlotView,
                            QStringLiteral("PlotFormat"),
                            QStringLiteral("PlotPoints"),
                            QStringLiteral("PlotYMin"),
                            QStringLiteral("PlotYMax"),
                            QStringLiteral("PlotRecordFile")};

// Exported samples keep the width they arrived in: float32 frames are exported as Float, and text
// numbers as Double.
plot::NumberWidth widthOf(plot::InputFormat format) {
    return format == plot::InputFormat::Float32 ? plot::NumberWidth::Float
                                                : plot::NumberWidth::Double;
}

} // namespace

// The plot is the splitter's second child. Its stretch factor of 1 against the receive stack's 0
// sends every change in height to the plot.
void AssistantPage::buildPlot() {
    plot_ = new PlotWidget(receiveSplitter_);
    plot_->setContextMenuPolicy(Qt::CustomContextMenu);
    plot_->hide();
    receiveSplitter_->addWidget(plot_);
    // A window made taller gives its room to the plot: the receive area keeps its size.
    receiveSplitter_->setStretchFactor(0, 0);
    receiveSplitter_->setStretchFactor(1, 1);
    // Built with the starting format; restartPlotParsing replaces it whenever the format changes
    // or parsing begins again.
    plotParser_ = std::make_unique<plot::SampleParser>(plotOptions_.format);
    // Made here even though nothing is recorded yet, so plotParsing and plotRecording can always
    // ask it whether it is active.
    plotRecorder_ = new ReceiveRecorder(this);

    // Both actions are only made here; connectPlotHandlers wires them once the session options
    // exist.
    PlotViewAction = new QAction(QStringLiteral("波形显示"), this);
    PlotViewAction->setObjectName(QStringLiteral("PlotViewAction"));
    PlotViewAction->setCheckable(true);
    plotFloat32Action_ = new QAction(QStringLiteral("二进制 float32 帧"), this);
    plotFloat32Action_->setObjectName(QStringLiteral("PlotFloat32Action"));
    plotFloat32Action_->setCheckable(true);
}

void AssistantPage::connectPlotHandlers() {
    // setPlotView checks PlotViewAction itself, and the toggled signal this causes ends at its
    // equality test, so a change does its work only once.
    connect(PlotViewAction, &QAction::toggled, this, &AssistantPage::setPlotView);
    connect(plotFloat32Action_, &QAction::toggled, this, [this](bool on) {
        setPlotFormat(on ? plot::InputFormat::Float32 : plot::InputFormat::Text);
    });
    // Stamps put the arrival time on the X axis and a time column into the record.
    connect(TimeStampsAction, &QAction::toggled, this, [this](bool on) {
        plot_->setXAxis(on ? plot::XAxis::ArrivalTime : plot::XAxis::SampleNumber);
        restartPlotCsv();
    });
    // A new menu for each request, deleted when exec returns. plotFloat32Action_ is only added to
    // it and stays owned by the page; the actions the menu makes itself go with it.
    connect(plot_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu(createPlotMenu());
        menu->exec(plot_->mapToGlobal(at));
    });
    connect(plotRecorder_, &ReceiveRecorder::failed, this, &AssistantPage::plotRecordingFailed);
}

// If the settings set 5000 points, the choices become 1000, 5000, 10000, 100000 and 1000000 after
// sorting, with 5000 checked.
QMenu* AssistantPage::createPlotMenu() {
    auto* menu = new QMenu(plot_);
    menu->addAction(QStringLiteral("Y轴范围..."), this, &AssistantPage::PlotYRangeClick);
    QMenu* points = menu->addMenu(QStringLiteral("显示点数"));
    std::vector<int> choices(std::begin(kPointChoices), std::end(kPointChoices));
    if (std::find(choices.begin(), choices.end(), plotOptions_.points) == choices.end())
        choices.push_back(plotOptions_.points); // a count set in the settings file
    std::sort(choices.begin(), choices.end());
    for (const int count : choices) {
        QAction* choice = points->addAction(QString::number(count), this,
                                            [this, count] { setPlotPoints(count); });
        choice->setCheckable(true);
        choice->setChecked(count == plotOptions_.points);
    }
    menu->addAction(plotFloat32Action_);
    menu->addSeparator();
    menu->addAction(QStringLiteral("导出CSV..."), this, &AssistantPage::PlotExportCsvClick);
    menu->addAction(QStringLiteral("导出PNG..."), this, &AssistantPage::PlotExportPngClick);
    QAction* record =
        menu->addAction(QStringLiteral("记录到CSV..."), this, &AssistantPage::PlotRecordClick);
    record->setCheckable(true);
    record->setChecked(plotRecording());
    menu->addSeparator();
    menu->addAction(QStringLiteral("清空波形"), plot_, &PlotWidget::clear);
    return menu;
}

// ---- Showing the plot ----

void AssistantPage::setPlotView(bool on) {
    // From a call with on true while the plot is hidden: setChecked emits toggled, and the nested
    // setPlotView(true) does all the work and sets view. The outer call then finds on equal to
    // view and returns.
    PlotViewAction->setChecked(on); // runs this again only when it changes
    if (on == plotOptions_.view) return;
    // Read before view changes: if a recording already keeps the parser busy, showing the plot
    // keeps its state rather than cutting into a half-read line.
    const bool wasParsing = plotParsing();
    plotOptions_.view = on;
    // Parsing starts afresh when it starts, not in the middle of an old line.
    if (on && !wasParsing) restartPlotParsing();
    QWidget* frame = window();
    // The window is resized only when the page sits inside another window that is visible and
    // neither maximized nor full screen.
    const bool sized =
        frame != this && frame->isVisible() && !frame->isMaximized() && !frame->isFullScreen();
    if (on) {
        const int receiveHeight = receiveStack_->height();
        plot_->show();
        int grow = 0;
        if (sized) {
            const QScreen* screen = frame->screen();
            // The room is the distance from the window's bottom edge to the bottom of the screen's
            // available area, clamped to 0 to 200. For example, 120 pixels free gives 120, and a
            // window already past the bottom gives 0. Without a screen the whole 200 is used.
            const int room =
                screen ? screen->availableGeometry().bottom() - frame->frameGeometry().bottom()
                       : kPlotHeight;
            grow = std::clamp(room, 0, kPlotHeight);
            frame->resize(frame->width(), frame->height() + grow);
            // Activating the layout lets the splitter take its new height at once, before setSizes
            // reads it.
            if (frame->layout()) frame->layout()->activate();
        }
        // Remembered so that hiding the plot takes back exactly what showing it added.
        windowGrownBy_ = grow;
        // Before the window is on screen (the settings at start) the splitter shares the room
        // by its children's wishes when it is first laid out.
        if (frame->isVisible()) {
            // For a splitter 400 high with a 5 pixel handle and a receive area of 170, the sizes
            // become 170 and 225. The plot never gets less than 1.
            const int total = receiveSplitter_->height() - receiveSplitter_->handleWidth();
            receiveSplitter_->setSizes({receiveHeight, std::max(total - receiveHeight, 1)});
        }
    } else {
        plot_->hide();
        // The window shrinks only by what it grew, and never below its minimum height. In a
        // maximized window nothing shrinks, but the grown amount is still forgotten.
        if (sized && windowGrownBy_ > 0)
            frame->resize(frame->width(),
                          std::max(frame->minimumHeight(), frame->height() - windowGrownBy_));
        windowGrownBy_ = 0;
    }
}

void AssistantPage::setPlotFormat(plot::InputFormat format) {
    // The same pattern as setPlotView: the toggled signal reenters and stops at the equality test.
    plotFloat32Action_->setChecked(format == plot::InputFormat::Float32);
    if (format == plotOptions_.format) return;
    plotOptions_.format = format;
    // Channels of one form mean nothing in the other.
    plot_->clear();
    restartPlotParsing();
    restartPlotCsv();
}

void AssistantPage::setPlotPoints(int points) {
    // Settings values outside the store's limits are pulled to the nearest limit before the plot
    // sees them.
    plotOptions_.points =
        std::clamp(points, plot::ChannelStore::kMinPoints, plot::ChannelStore::kMaxPoints);
    plot_->setPoints(plotOptions_.points);
}

void AssistantPage::setPlotYRange(std::optional<double> low, std::optional<double> high) {
    plotOptions_.yMin = low;
    plotOptions_.yMax = high;
    // An empty end, here and in the options, leaves that end to follow the data.
    plot_->setFixedY(low, high);
}

void AssistantPage::PlotYRangeClick() {
    // The dialog starts from the current limits; cancelling it changes nothing.
    PlotRangeDialog dialog({plotOptions_.yMin, plotOptions_.yMax}, window());
    if (dialog.exec() != QDialog::Accepted) return;
    setPlotYRange(dialog.limits().low, dialog.limits().high);
}

// ---- Samples ----

bool AssistantPage::plotParsing() const {
    // Samples are parsed while the plot is shown or while its record file is open.
    return plotOptions_.view || plotRecorder_->active();
}

void AssistantPage::restartPlotParsing() {
    // A new parser drops any half-read line or frame the old one held.
    plotParser_ = std::make_unique<plot::SampleParser>(plotOptions_.format);
}

void AssistantPage::feedPlot(const char* bytes, qsizetype count, qint64 arrivalMs) {
    if (!plotParsing()) return;
    plotSamples_.clear();
    plotParser_->feed(bytes, count, arrivalMs, plotSamples_);
    // Checked before the empty test, so the notice shows even when no complete sample came out of
    // this piece.
    if (plotParser_->takeChannelLimitNotice()) host_.setStatusText(0, kChannelLimit);
    if (plotSamples_.empty()) return;
    const QStringList& names = plotParser_->channelNames();
    if (plotOptions_.view) plot_->addSamples(plotSamples_, names);
    // Rows are written only once plotCsv_ exists. All the samples of one piece go to the recorder
    // in one call, under that piece's arrival time.
    if (plotRecorder_->active() && plotCsv_) {
        QByteArray rows;
        for (const plot::Sample& sample : plotSamples_)
            rows += plotCsv_->rows(sample, names);
        plotRecorder_->take(rows.constData(), rows.size(), arrivalMs);
    }
}

// ---- Recording and export ----

bool AssistantPage::plotRecording() const {
    return plotRecorder_->active();
}

void AssistantPage::flushPlotRecording() {
    plotRecorder_->flush(2000);
}

void AssistantPage::restartPlotCsv() {
    // A new header row follows, naming the columns as they are from here on.
    plotCsv_ = std::make_unique<plot::CsvWriter>(TimeStampsAction->isChecked());
}

bool AssistantPage::setPlotRecordFile(const QString& path) {
    // Read before the recorder starts: if the plot is already shown, its parser keeps going
    // uninterrupted.
    const bool wasParsing = plotParsing();
    if (path.isEmpty()) {
        plotRecorder_->stop();
        plotOptions_.recordFile.clear();
        return true;
    }
    QString reason;
    // The rows are written as they are made: the recorder's raw form.
    const bool started = plotRecorder_->start(path, true, receive::ViewFormat{}, &reason);
    // Only a file that opened is kept in the options, so a failed path is not written to the
    // settings and retried.
    plotOptions_.recordFile = started ? path : QString();
    if (!started) {
        platform::showMessage(window(),
                              QStringLiteral("无法打开记录文件 ！\r%1（%2）").arg(path, reason));
        return false;
    }
    if (!wasParsing) restartPlotParsing();
    // Every recording, including one appended to an old file, starts with its own header row.
    restartPlotCsv();
    return true;
}

void AssistantPage::plotRecordingFailed(const QString& path, const QString& reason) {
    // Clearing the path keeps the settings from reopening a file that failed.
    plotOptions_.recordFile.clear();
    platform::showMessage(
        window(), QStringLiteral("写入记录文件失败，已停止记录 ！\r%1（%2）").arg(path, reason));
}

void AssistantPage::PlotRecordClick() {
    // The menu item toggles: a click while recording stops the recording without asking for a
    // file.
    if (plotRecording()) {
        setPlotRecordFile(QString());
        return;
    }
    // Offers the last record file; new rows are appended to it.
    const QString path = platform::dialogs().appendFileName(
        window(), QStringLiteral("波形记录到CSV文件（追加在文件末尾）"), plotOptions_.recordFile,
        QStringLiteral("CSV (*.csv);;ALL (*)"));
    // A cancelled dialog returns an empty path, which leaves everything as it was.
    if (!path.isEmpty()) setPlotRecordFile(path);
}

bool AssistantPage::exportPlotCsv(const QString& path) {
    const plot::ChannelStore& store = plot_->store();
    // Columns follow what the store keeps, its axis and channel count, not the current stamp
    // option, so they match the exported samples.
    plot::CsvWriter writer(store.xAxis() == plot::XAxis::ArrivalTime, store.channelCount());
    QByteArray text;
    for (const plot::Sample& sample : store.keptSamples(widthOf(plotOptions_.format)))
        text += writer.rows(sample, plot_->channelNames());
    // With no samples kept, the file still gets the header row naming the columns.
    if (text.isEmpty()) text = writer.rows(plot::Sample{}, plot_->channelNames()); // the header
    QFile file(path);
    // Failing to open, a short write and a failed flush all end in the same message and a false
    // result.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
        !file.flush()) {
        platform::showMessage(window(), QStringLiteral("无法创建文件 “%1” ！").arg(path));
        return false;
    }
    return true;
}

bool AssistantPage::exportPlotPng(const QString& path) {
    // grab renders the plot as it appears now, at its current size.
    if (!plot_->grab().save(path, "PNG")) {
        platform::showMessage(window(), QStringLiteral("无法创建文件 “%1” ！").arg(path));
        return false;
    }
    return true;
}

void AssistantPage::PlotExportCsvClick() {
    QString path = platform::dialogs().saveFileName(window(), QString(), QString(),
                                                    QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    // A name typed with no suffix gets one: "wave" becomes "wave.csv", while "wave.txt" stays as
    // typed.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    exportPlotCsv(path);
}

void AssistantPage::PlotExportPngClick() {
    QString path = platform::dialogs().saveFileName(window(), QString(), QString(),
                                                    QStringLiteral("PNG (*.png)"));
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
    exportPlotPng(path);
}

// ---- Settings ----

void AssistantPage::readPlotOptions(const platform::SettingsStore& store) {
    // Reading starts from the current options, so missing or damaged keys keep today's values. The
    // format goes first because setPlotFormat clears the plot and restarts the parser; done later,
    // it would reset what view or recording had just started.
    const assistant::PlotOptions read = assistant::readPlotOptions(store, plotOptions_);
    setPlotFormat(read.format);
    setPlotPoints(read.points);
    setPlotYRange(read.yMin, read.yMax);
    setPlotView(read.view);
    // An empty record file leaves any running recording alone rather than stopping it.
    if (!read.recordFile.isEmpty()) setPlotRecordFile(read.recordFile);
}

// If the file has none of the six keys and every option is still at its default, this gives false
// and the keys stay out of the file.
bool AssistantPage::plotKeysWritten(const platform::SettingsStore& store) const {
    // A file that never held them keeps not holding them while the plot is left alone.
    return plotOptions_ != assistant::PlotOptions{} ||
           std::any_of(kPlotKeys.begin(), kPlotKeys.end(),
                       [&](const QString& key) { return store.readString(key).has_value(); });
}
