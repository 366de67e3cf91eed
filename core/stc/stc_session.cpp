/*
 * Forwards each LoaderSession service to the StcEngine it was built with. Data services read the
 * engine's members directly; actions call the engine's own methods. As a result, a session's steps
 * share the engine's line, waits, rate and run state. Two helpers format texts every loader shows
 * alike.
 */
#include "stc_session.h"

#include "stc_engine.h"

#include <cmath>

namespace stc {

const core::DownloadRequest& LoaderSession::request() const {
    return engine_.request_;
}

// These dereference the engine's pointers unchecked, so they are meant for use while a run holds a
// line and a reporter.
core::DownloadReporter& LoaderSession::reporter() const {
    return *engine_.reporter_;
}

core::Transport& LoaderSession::line() const {
    return *engine_.transport_;
}

const StcTiming& LoaderSession::timing() const {
    return engine_.timing_;
}

const QByteArray& LoaderSession::image() const {
    return engine_.image_;
}

const QByteArray& LoaderSession::eeprom() const {
    return engine_.eeprom_;
}

std::uint32_t LoaderSession::handshakeBaud() const {
    return engine_.handshakeBaud_;
}

bool LoaderSession::running() const {
    return engine_.running_;
}

bool LoaderSession::awaitingSilence() const {
    // Turns false as soon as any byte arrives in the receive buffer, even before the answer is
    // whole.
    return engine_.awaiting_ && engine_.received_.isEmpty();
}

QByteArray LoaderSession::payload() const {
    return engine_.payload();
}

void LoaderSession::await(int limitTicks, const QString& timeoutText, Next next,
                          std::optional<std::uint8_t> command) {
    engine_.await(limitTicks, timeoutText, std::move(next), command);
}

void LoaderSession::sendAndLetItLeave(const QByteArray& frame, Next next) {
    engine_.sendAndLetItLeave(frame, std::move(next));
}

void LoaderSession::afterPause(int ms, Next next) {
    engine_.afterPause(ms, std::move(next));
}

bool LoaderSession::changeRate(std::uint32_t baud) {
    return engine_.changeRate(baud);
}

bool LoaderSession::switchToEvenParity() {
    return engine_.switchToEvenParity();
}

void LoaderSession::logStage(const QString& text) {
    engine_.logStage(text);
}

void LoaderSession::fail(const QString& text, core::DownloadResult result, const QString& message) {
    engine_.fail(text, result, message);
}

void LoaderSession::refuseChip(const QString& logText, const QString& boxText) {
    // The engine emits the box text first. The status line and log then show only logText, while
    // the finished message joins both texts.
    emit engine_.chipRefused(boxText);
    engine_.fail(logText, core::DownloadResult::ChipFailed, logText + boxText);
}

bool LoaderSession::refuseIfNotChosen(const QString& answeredName,
                                      const devices::StcModel* answeredModel) {
    return engine_.refuseIfNotChosen(answeredName, answeredModel);
}

void LoaderSession::programmed() {
    engine_.programmed();
}

QString blockRefusedText(int address) {
    // Uppercase hex, padded to four digits: address 128 gives "0080".
    return QStringLiteral("上载数据失败：芯片未确认地址 %1 的数据块 ！")
        .arg(QString::number(address, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

int percentOf(int done, int count) {
    // Rounds in the default mode, half to even: 1 of 8 gives 12.5, which becomes 12. Also, 2 of 3
    // gives 67. The count is taken to be above zero.
    return int(std::nearbyint(done * 100.0 / count));
}

} // namespace stc
