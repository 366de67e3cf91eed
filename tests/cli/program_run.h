#pragma once
// Runs the built mcu-flash and collects its exit status and output.

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

struct ProgramRun {
    int exitCode = -1; // -1: it crashed or did not end in time
    QString out, err;
};

inline ProgramRun runMcuFlash(const QStringList& arguments, int timeoutMs = 60000) {
    QProcess process;
    process.start(QStringLiteral(MCU_FLASH_PROGRAM), arguments);
    ProgramRun ran;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return ran;
    }
    ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    ran.err = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

// The objects of --json output, one a line; each line must parse.
inline QList<QJsonObject> jsonEvents(const QString& out) {
    QList<QJsonObject> events;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        events << QJsonDocument::fromJson(line.toUtf8(), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    }
    return events;
}

// What a --json run of one board said about the chip: its identified and finished events
// and the text of its log lines.
struct BoardReport {
    QJsonObject identified, finished;
    QStringList logLines;
};

inline BoardReport boardReport(const QString& out) {
    BoardReport report;
    for (const QJsonObject& event : jsonEvents(out)) {
        if (event["event"] == "identified") report.identified = event;
        if (event["event"] == "finished") report.finished = event;
        if (event["event"] == "log") report.logLines << event["text"].toString();
    }
    return report;
}
