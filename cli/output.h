#pragma once
// How a run is shown: a live progress bar per board on a terminal, plain lines when the
// output goes to a file or a pipe, or one JSON object per line for CI.

#include "board_outcome.h"

#include <QString>
#include <cstdio>
#include <memory>
#include <vector>

namespace cli {

class Output {
public:
    virtual ~Output() = default;
    virtual void started(int board, const BoardOutcome& state) = 0;
    virtual void status(int board, const BoardOutcome& state, const QString& text) = 0;
    virtual void logLine(int board, const BoardOutcome& state, const QString& line) = 0;
    // `bytesPerSecond` is 0 until it can be told.
    virtual void progress(int board, const BoardOutcome& state, double bytesPerSecond) = 0;
    // The chip has told which part it is (state.identity).
    virtual void identified(int board, const BoardOutcome& state) { (void)board, (void)state; }
    virtual void finished(int board, const BoardOutcome& state) = 0;
    virtual void summary(const std::vector<BoardOutcome>& boards, int exitCode) = 0;
    // The program's own remarks (stopping on Ctrl-C, ...).
    virtual void note(const QString& text) = 0;
};

enum class OutputStyle { Terminal, Plain, Json };

std::unique_ptr<Output> makeOutput(OutputStyle style, std::FILE* out = stdout,
                                   std::FILE* err = stderr);

// "1.2 s", "12.5 KB/s"
QString secondsText(qint64 ms);
QString rateText(double bytesPerSecond);
// One line for a board that ended: "programmed in 1.2 s", "failed during “写入...”: ...".
QString endingText(const BoardOutcome& state);
// The table that ends a run of several boards.
QString summaryTable(const std::vector<BoardOutcome>& boards);

// Terminal columns `text` takes (CJK characters take two), and `text` padded to `width`
// columns with at least one blank after it.
qsizetype columnsOf(const QString& text);
QString padColumns(const QString& text, qsizetype width);

// Writes `text` as UTF-8 and flushes.
void writeText(std::FILE* to, const QString& text);

} // namespace cli
