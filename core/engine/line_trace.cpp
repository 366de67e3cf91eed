/*
 * Writes a timestamped text trace of serial traffic and line events. begin() creates the file and
 * starts the clock, and each event method formats one line through line(). Lines collect in
 * pending_ until it reaches the flush size or end() writes the rest and closes the file. Events
 * that arrive while no file is open are dropped.
 */
#include "line_trace.h"

#include <QDir>
#include <QFileInfo>

namespace core {

namespace {

// Kept in memory up to this much before it goes to the file.
constexpr qsizetype kFlushBytes = 256 * 1024;

QByteArray hexOf(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper();
}

char parityLetter(platform::Parity parity) {
    switch (parity) {
    case platform::Parity::None:
        return 'N';
    case platform::Parity::Odd:
        return 'O';
    case platform::Parity::Even:
        return 'E';
    case platform::Parity::Mark:
        return 'M';
    case platform::Parity::Space:
        return 'S';
    }
    return '?';
}

const char* lineName(platform::ModemLine line) {
    return line == platform::ModemLine::Dtr ? "DTR" : "RTS";
}

} // namespace

QByteArray lineSettingsText(const platform::LineSettings& settings) {
    const char* stop = settings.stopBits == platform::StopBits::One          ? "1"
                       : settings.stopBits == platform::StopBits::OneAndHalf ? "1.5"
                                                                             : "2";
    // For example, 115200 baud, 8 data bits, even parity and one stop bit give "115200 8E1".
    return QByteArray::number(settings.baud) + ' ' + QByteArray::number(settings.dataBits) +
           parityLetter(settings.parity) + stop;
}

LineTrace::~LineTrace() {
    end();
}

bool LineTrace::begin(const QString& path, QString* errorText) {
    // Ending first writes out and closes any earlier trace before the file name changes.
    end();
    const QFileInfo info(path);
    // The folder is created when missing; if that fails, the open below fails and reports why.
    QDir().mkpath(info.absolutePath());
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (errorText) *errorText = file_.errorString();
        return false;
    }
    clock_.start();
    pending_.reserve(kFlushBytes + 4096);
    pending_ = "# mcu-flash line trace\n# time_ms  what  details\n";
    return true;
}

void LineTrace::line(const char* what, const QByteArray& details) {
    if (!file_.isOpen()) return;
    const qint64 ns = clock_.nsecsElapsed();
    // Milliseconds with three decimals, right-aligned so the columns line up.
    pending_ += QByteArray::number(double(ns) / 1e6, 'f', 3).rightJustified(12, ' ');
    pending_ += "  ";
    pending_ += QByteArray(what).leftJustified(5, ' ');
    if (!details.isEmpty()) {
        pending_ += ' ';
        pending_ += details;
    }
    pending_ += '\n';
    flushIfLarge();
}

void LineTrace::flushIfLarge() {
    // Writes only once the buffer reaches 256 KiB, so most events cost just an append; the
    // remainder waits for end().
    if (pending_.size() < kFlushBytes) return;
    file_.write(pending_);
    pending_.clear();
}

void LineTrace::opened(const QString& port, const platform::LineSettings& settings) {
    line("OPEN", port.toUtf8() + ' ' + lineSettingsText(settings));
}

void LineTrace::closed() {
    line("CLOSE", {});
}

void LineTrace::sent(const QByteArray& bytes) {
    if (!bytes.isEmpty()) line("TX", hexOf(bytes));
}

void LineTrace::received(const QByteArray& bytes) {
    if (!bytes.isEmpty()) line("RX", hexOf(bytes));
}

void LineTrace::modemLine(platform::ModemLine which, bool raised) {
    line(lineName(which), raised ? "1" : "0");
}

void LineTrace::baudRate(std::uint32_t baud) {
    line("BAUD", QByteArray::number(baud));
}

void LineTrace::parity(platform::Parity parity) {
    line("PARITY", QByteArray(1, parityLetter(parity)));
}

void LineTrace::purged(bool input, bool output) {
    // Both flags give "in,out" and one gives "in" or "out"; with neither, the details are empty
    // and only PURGE is written.
    line("PURGE", QByteArray(input ? "in" : "") + (input && output ? "," : "") +
                      QByteArray(output ? "out" : ""));
}

void LineTrace::note(const QString& text) {
    line("NOTE", text.toUtf8());
}

void LineTrace::end() {
    // Returns at once without an open file, so a second call, or the destructor after an explicit
    // end(), does nothing.
    if (!file_.isOpen()) return;
    file_.write(pending_);
    pending_.clear();
    file_.close();
}

} // namespace core
