#pragma once
// What follows the status frame: one session per STC boot loader, driven by the StcEngine.
// The engine keeps what every loader shares (the line, the waits, the rate changes, the end
// of a run); a session keeps its own steps and the frames of its loader, and reaches the
// engine only through the calls below.

#include "download_engine.h"
#include "stc_models.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace stc {

class StcEngine;
struct StcTiming;

// Which boot loader the status frame came from.
enum class Loader {
    Stc89Classic, // STC89 4.x and 6.x: single-byte checksum, fixed crystal tables
    Stc89V7,      // STC89 7.x: two-byte checksum, even parity, divisor from the crystal
    Stc12,        // STC10/11/12: crystal read from the status counts, rate test and switch
    Stc15,        // STC15, STC8, STC8G/STC8H: internal RC trimmed before anything is erased
    UnknownModel, // the STC12/STC15 status frame with a magic of no model known
};

class LoaderSession {
public:
    explicit LoaderSession(StcEngine& engine) : engine_(engine) {}
    virtual ~LoaderSession() = default;
    LoaderSession(const LoaderSession&) = delete;
    LoaderSession& operator=(const LoaderSession&) = delete;

    virtual Loader loader() const = 0;
    // The status frame (counted from its 0x68) has come and the engine has stopped seeking:
    // identify the chip, refuse it or go on with the loader's first step.
    virtual void begin(const QByteArray& statusFrame) = 0;
    // The payload of an answer counted from its 0x68.
    virtual QByteArray payloadOf(const QByteArray& answer) const = 0;
    // Whether a whole frame found in what arrived may count as an answer of this loader.
    virtual bool acceptable(const QByteArray& answer) const = 0;
    // Bytes have arrived from the chip (whatever they are).
    virtual void bytesArrived() {}
    // The run ends: stop whatever the session runs on its own.
    virtual void stop() {}

protected:
    using Next = std::function<void()>;

    // ---- The engine's services ----
    const core::DownloadRequest& request() const;
    core::DownloadReporter& reporter() const;
    core::Transport& line() const;
    const StcTiming& timing() const;
    const QByteArray& image() const;
    const QByteArray& eeprom() const;
    std::uint32_t handshakeBaud() const;
    bool running() const;
    // Whether an answer is awaited and nothing of it has arrived yet.
    bool awaitingSilence() const;
    // The payload of the last whole answer.
    QByteArray payload() const;

    void await(int limitTicks, const QString& timeoutText, Next next,
               std::optional<std::uint8_t> command = std::nullopt);
    void sendAndLetItLeave(const QByteArray& frame, Next next);
    void afterPause(int ms, Next next);
    bool changeRate(std::uint32_t baud);
    // Even parity both ways from here on; false when the line has closed (the run failed).
    bool switchToEvenParity();
    void logStage(const QString& text);
    void fail(const QString& text, core::DownloadResult result, const QString& message = {});
    void refuseChip(const QString& logText, const QString& boxText);
    // A chosen device that is not the chip answering; true when the run has failed. An
    // STC89 answers with no model row (`answeredModel` nullptr).
    bool refuseIfNotChosen(const QString& answeredName, const devices::StcModel* answeredModel);
    // Written and left: the exit sequence, then the end of the run.
    void programmed();

    StcEngine& engine_;
};

// Texts every loader's session shows alike.
inline const QString kConnectedText = QStringLiteral("连机成功! 固件版本:");
inline const QString kStc89NoReadBack =
    QStringLiteral("STC89 的引导程序没有读出命令，无法校验；已逐块检查芯片的应答。");
// "上载数据失败：芯片未确认地址 0080 的数据块 ！"
QString blockRefusedText(int address);
// Blocks done, in percent of all.
int percentOf(int done, int count);

} // namespace stc
