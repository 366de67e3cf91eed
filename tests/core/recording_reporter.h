#pragma once
// A reporter that keeps everything an engine tells, in order, for the engine tests.

#include "download_engine.h"

#include <QString>
#include <QStringList>
#include <vector>

class Recorder : public core::DownloadReporter {
public:
    void status(const QString& text) override { statuses << text; }
    void logLine(const QString& line) override { lines << line; }
    void progress(int percent) override { percents.push_back(percent); }
    void finished(core::DownloadResult r, const QString& text) override {
        ++endings;
        result = r;
        message = text;
    }
    QStringList statuses;
    QStringList lines;
    std::vector<int> percents;
    int endings = 0;
    core::DownloadResult result = core::DownloadResult::Programmed;
    QString message;
};
