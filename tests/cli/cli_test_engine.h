#pragma once
// An engine that plays a download by a script, for the command line's own machinery: it
// opens the real line it is given, reports stages and progress on a timer, and ends as told.
// The protocols themselves are proved against the chip simulators.

#include "download_engine.h"
#include "transport.h"

#include <QTimer>

struct EngineScript {
    core::DownloadResult result = core::DownloadResult::Programmed;
    QString message;
    int stepPercent = 25;      // progress per tick
    bool endless = false;      // runs until cancelled
    bool ignoreCancel = false; // an engine that does not stop when asked
    int failAtPercent = 100;   // a failing result comes once progress reaches this
    bool restatesEnd = false;  // ends as the window's engines do: progress 0, the message as status
    bool spins = false;        // a status animated with dots at every step, as the LPC engine's
    QString logEnding = {};    // what ends the log line ("\r\n" as a message box's texts)
};

class ScriptedEngine : public core::DownloadEngine {
public:
    explicit ScriptedEngine(EngineScript script) : script_(std::move(script)) {
        connect(&tick_, &QTimer::timeout, this, [this] { step(); });
    }
    void start(const core::DownloadRequest& request, core::Transport& transport,
               core::DownloadReporter& reporter) override {
        transport_ = &transport;
        reporter_ = &reporter;
        QString why;
        if (!transport.open(request.portPath, platform::LineSettings{}, &why)) {
            reporter.finished(core::DownloadResult::PortError, QStringLiteral("端口无法打开"));
            return;
        }
        reporter.status(QStringLiteral("写入..."));
        reporter.logLine(QStringLiteral("连接成功") + script_.logEnding);
        tick_.start(5);
    }
    void cancel() override {
        if (script_.ignoreCancel || !tick_.isActive()) return;
        end(core::DownloadResult::Cancelled, QStringLiteral("已取消"));
    }
    bool lineOpen() const { return transport_ && transport_->isOpen(); }

private:
    void step() {
        percent_ = std::min(100, percent_ + script_.stepPercent);
        if (script_.endless) percent_ = std::min(percent_, 40);
        if (script_.spins) {
            static const char* const kDots[4] = {"", " 。", " 。。", " 。。。"};
            reporter_->status(QStringLiteral("正在写RAM数据") +
                              QString::fromUtf8(kDots[++spin_ % 4]));
        }
        reporter_->progress(percent_);
        const bool failing = script_.result != core::DownloadResult::Programmed;
        if (!script_.endless && (percent_ == 100 || (failing && percent_ >= script_.failAtPercent)))
            end(script_.result, script_.message);
    }
    void end(core::DownloadResult result, const QString& message) {
        tick_.stop();
        if (script_.restatesEnd) {
            reporter_->progress(0);
            reporter_->status(message);
        }
        transport_->close();
        reporter_->finished(result, message);
    }
    EngineScript script_;
    QTimer tick_;
    core::Transport* transport_ = nullptr;
    core::DownloadReporter* reporter_ = nullptr;
    int percent_ = 0;
    int spin_ = 0;
};
