#pragma once
// DTR/RTS sequences that put a board into its boot loader and start its program again.
//
// A sequence is written as comma-separated steps: "dtr" or "rts" raises (asserts) the line,
// "-dtr" or "-rts" lowers it, and a decimal number waits that many milliseconds. Case does
// not matter and blanks around a step are ignored: "-dtr,rts,100,dtr,100,-dtr".
//
// Boards wire the two lines differently and many USB adapters invert them: a sequence can be
// adapted with the lines swapped and/or their levels inverted before it runs.

#include "serial_line.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace core {

class Transport;
class PauseThen;

struct LineStep {
    enum class Kind { Set, Wait };
    Kind kind = Kind::Set;
    platform::ModemLine line = platform::ModemLine::Dtr; // Set
    bool raised = false;                                 // Set
    int ms = 0;                                          // Wait

    bool operator==(const LineStep&) const = default;
};

// The longest wait one step may ask for.
inline constexpr int kMaxLineWaitMs = 10000;

struct LineSequence {
    std::vector<LineStep> steps;

    bool empty() const { return steps.empty(); }
    // Whether any step sets `line`.
    bool sets(platform::ModemLine line) const;
    // The sequence written back as text, in the form it is parsed from.
    QString text() const;
    bool operator==(const LineSequence&) const = default;
};

// Why a sequence text was refused: the step (1-based position and as written) and what is
// wrong with it.
struct LineSequenceError {
    enum class Reason { Empty, UnknownWord, NegativeWait, WaitTooLong };
    Reason reason = Reason::Empty;
    int position = 0; // 0: the whole text is empty
    QString step;

    // For the command line: "step 2 \"dtx\": ...".
    QString english() const;
    // For the window.
    QString chinese() const;
};

struct LineSequenceParse {
    std::optional<LineSequence> sequence;
    std::optional<LineSequenceError> error;
    bool ok() const { return sequence.has_value(); }
};

LineSequenceParse parseLineSequence(const QString& text);

// The sequence as the board's wiring needs it: DTR and RTS exchanged and/or every level
// inverted.
LineSequence adaptedToWiring(const LineSequence& sequence, bool swapLines, bool invertLines);

// Runs a sequence on a line: line changes at once, waits on a timer, never blocking. The
// step after the last is `done`.
class LineSequenceRunner {
public:
    LineSequenceRunner();
    ~LineSequenceRunner();
    LineSequenceRunner(const LineSequenceRunner&) = delete;
    LineSequenceRunner& operator=(const LineSequenceRunner&) = delete;

    // Starts at the first step; replaces any sequence still running.
    void run(const LineSequence& sequence, Transport& transport, std::function<void()> done);
    // Drops the rest of the sequence (the line keeps the levels set so far).
    void stop();
    bool running() const { return running_; }

private:
    void next();

    std::unique_ptr<PauseThen> pause_;
    LineSequence sequence_;
    std::size_t at_ = 0;
    Transport* transport_ = nullptr;
    std::function<void()> done_;
    bool running_ = false;
};

} // namespace core
