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
    virtual void finished(int board, const BoardOutcome& state) = 0;
    // The chip has told its part and boot loader version (state.identity).
    virtual void identified(int board, const BoardOutcome& state) = 0;
    // A status that changes with every block: for a bar or a trace, not for a log.
    virtual void blockStatus(int board, const BoardOutcome& state, const QString& text) = 0;
    // A line only --trace shows.
    virtual void trace(int board, const BoardOutcome& state, const QString& line) = 0;
    virtual void summary(const std::vector<BoardOutcome>& boards, int exitCode) = 0;
    // The program's own remarks (stopping on Ctrl-C, ...).
    virtual void note(const QString& text) = 0;
};

enum class OutputStyle { Terminal, Plain, Json };

struct OutputOptions {
    bool quiet = false; // only each board's ending and the summary
    bool trace = false; // block statuses and trace lines too
};

std::unique_ptr<Output> makeOutput(OutputStyle style, std::FILE* out = stdout,
                                   std::FILE* err = stderr, OutputOptions options = {});

// `text` with every line (engines' texts may break lines with bare CRs) led by `prefix`.
QString prefixedLines(const QString& prefix, const QString& text);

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

// Writes `text` as UTF-8 and flushes. Once a write finds its reader gone (EPIPE), nothing
// more is written to that stream; the run goes on.
void writeText(std::FILE* to, const QString& text);

} // namespace cli
