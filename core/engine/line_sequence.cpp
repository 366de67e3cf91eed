/*
 * Parses, prints, adapts and runs DTR/RTS step sequences. parseLineSequence turns comma-separated
 * text into Set and Wait steps, or into the first error with its position. text() writes a
 * sequence back through the same word table. adaptedToWiring swaps or inverts only the Set steps.
 * LineSequenceRunner sets lines at once and resumes after each wait from a PauseThen timer until
 * it calls done.
 */
#include "line_sequence.h"

#include "download_line.h"
#include "transport.h"

#include <array>
#include <utility>

namespace core {

namespace {

struct LineWord {
    const char* word;
    platform::ModemLine line;
    bool raised;
};

// Parsing and printing both read this one table, so any word parseLineSequence accepts is the word
// text() writes back.
constexpr std::array kLineWords = {
    LineWord{"dtr", platform::ModemLine::Dtr, true},
    LineWord{"-dtr", platform::ModemLine::Dtr, false},
    LineWord{"rts", platform::ModemLine::Rts, true},
    LineWord{"-rts", platform::ModemLine::Rts, false},
};

QString wordOf(const LineStep& step) {
    for (const LineWord& word : kLineWords)
        if (word.line == step.line && word.raised == step.raised)
            return QString::fromLatin1(word.word);
    return {};
}

// Empty text is not a number, so a bare "-" is refused as an unknown word rather than read as a
// negative wait.
bool allDigits(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

} // namespace

bool LineSequence::sets(platform::ModemLine line) const {
    for (const LineStep& step : steps)
        if (step.kind == LineStep::Kind::Set && step.line == line) return true;
    return false;
}

QString LineSequence::text() const {
    QStringList parts;
    for (const LineStep& step : steps)
        parts << (step.kind == LineStep::Kind::Wait ? QString::number(step.ms) : wordOf(step));
    return parts.join(QLatin1Char(','));
}

QString LineSequenceError::english() const {
    switch (reason) {
    case Reason::Empty:
        return position == 0 ? QStringLiteral("the sequence is empty")
                             : QStringLiteral("step %1 is empty").arg(position);
    case Reason::UnknownWord:
        return QStringLiteral("step %1 \"%2\" is not dtr, rts, -dtr, -rts or a wait in ms")
            .arg(position)
            .arg(step);
    case Reason::NegativeWait:
        return QStringLiteral("step %1 \"%2\": a wait cannot be negative").arg(position).arg(step);
    case Reason::WaitTooLong:
        return QStringLiteral("step %1 \"%2\": a wait is at most %3 ms")
            .arg(position)
            .arg(step)
            .arg(kMaxLineWaitMs);
    }
    return {};
}

QString LineSequenceError::chinese() const {
    switch (reason) {
    case Reason::Empty:
        return position == 0 ? QStringLiteral("序列为空")
                             : QStringLiteral("第 %1 步为空").arg(position);
    case Reason::UnknownWord:
        return QStringLiteral("第 %1 步 \"%2\" 不是 dtr、rts、-dtr、-rts 或等待的毫秒数")
            .arg(position)
            .arg(step);
    case Reason::NegativeWait:
        return QStringLiteral("第 %1 步 \"%2\"：等待时间不能为负").arg(position).arg(step);
    case Reason::WaitTooLong:
        return QStringLiteral("第 %1 步 \"%2\"：等待时间最多 %3 ms")
            .arg(position)
            .arg(step)
            .arg(kMaxLineWaitMs);
    }
    return {};
}

LineSequenceParse parseLineSequence(const QString& text) {
    LineSequenceParse parse;
    // Stores the first error and returns the parse with no sequence set, so ok() is false and no
    // partial steps come out.
    const auto refuse = [&](LineSequenceError::Reason reason, int position, const QString& step) {
        parse.error = LineSequenceError{reason, position, step};
        return parse;
    };
    if (text.trimmed().isEmpty()) return refuse(LineSequenceError::Reason::Empty, 0, {});
    LineSequence sequence;
    // A trailing comma gives an empty last part, which is refused as an empty step: "dtr," fails
    // at step 2.
    const QStringList parts = text.split(QLatin1Char(','));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const int position = int(i) + 1;
        const QString step = parts[i].trimmed();
        const QString word = step.toLower();
        if (step.isEmpty()) return refuse(LineSequenceError::Reason::Empty, position, step);
        bool matched = false;
        for (const LineWord& lineWord : kLineWords) {
            if (word != QLatin1String(lineWord.word)) continue;
            sequence.steps.push_back({LineStep::Kind::Set, lineWord.line, lineWord.raised, 0});
            matched = true;
            break;
        }
        if (matched) continue;
        const bool negative = word.startsWith(QLatin1Char('-'));
        if (!allDigits(negative ? word.mid(1) : word))
            return refuse(LineSequenceError::Reason::UnknownWord, position, step);
        if (negative) return refuse(LineSequenceError::Reason::NegativeWait, position, step);
        // Digits only: anything longer than the limit's digits is too long anyway.
        bool ok = false;
        // Parts longer than six digits are refused without calling toLongLong, which avoids
        // overflow on long digit runs. A six-digit part such as "100000" is parsed and then
        // refused because it exceeds 10000.
        const qlonglong ms = word.size() > 6 ? kMaxLineWaitMs + 1 : word.toLongLong(&ok);
        if (ms > kMaxLineWaitMs)
            return refuse(LineSequenceError::Reason::WaitTooLong, position, step);
        sequence.steps.push_back({LineStep::Kind::Wait, platform::ModemLine::Dtr, false, int(ms)});
    }
    parse.sequence = std::move(sequence);
    return parse;
}

// Swap and invert apply independently: "dtr" with both set becomes "-rts". Waits keep their
// timing.
LineSequence adaptedToWiring(const LineSequence& sequence, bool swapLines, bool invertLines) {
    LineSequence adapted = sequence;
    for (LineStep& step : adapted.steps) {
        if (step.kind != LineStep::Kind::Set) continue;
        if (swapLines)
            step.line = step.line == platform::ModemLine::Dtr ? platform::ModemLine::Rts
                                                              : platform::ModemLine::Dtr;
        if (invertLines) step.raised = !step.raised;
    }
    return adapted;
}

LineSequenceRunner::LineSequenceRunner() : pause_(std::make_unique<PauseThen>(Qt::PreciseTimer)) {}

LineSequenceRunner::~LineSequenceRunner() = default;

void LineSequenceRunner::run(const LineSequence& sequence, Transport& transport,
                             std::function<void()> done) {
    // Stopping the pause first keeps a wait still pending from an earlier sequence from calling
    // next() on this one.
    pause_->stop();
    sequence_ = sequence;
    at_ = 0;
    transport_ = &transport;
    done_ = std::move(done);
    running_ = true;
    // Leading Set steps run synchronously, so done may be called before run() returns when the
    // sequence has no wait.
    next();
}

void LineSequenceRunner::stop() {
    pause_->stop();
    running_ = false;
    // With done_ cleared, a stopped sequence never reports completion.
    done_ = {};
}

void LineSequenceRunner::next() {
    // Set steps run back to back in this loop. A Wait arms the timer and returns, and the timer's
    // callback re-enters here at the next index.
    while (running_ && at_ < sequence_.steps.size()) {
        const LineStep step = sequence_.steps[at_++];
        if (step.kind == LineStep::Kind::Wait) {
            pause_->start(step.ms, [this] { next(); });
            return;
        }
        transport_->setModemLine(step.line, step.raised);
    }
    if (!running_) return;
    running_ = false;
    // running_ is dropped and done_ taken out before the call, so a done that starts another run()
    // leaves that new run's state intact.
    auto done = std::exchange(done_, {});
    if (done) done();
}

} // namespace core
