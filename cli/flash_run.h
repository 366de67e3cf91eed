#pragma once
// A whole run: the same image to every board at once, each on its own transport and engine
// on the one event loop; a stop request cancels them all; the summary ends it.

#include "board.h"
#include "options.h"
#include "output.h"
#include "production_recording.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace cli {

using EngineMaker = std::function<std::unique_ptr<core::DownloadEngine>(const devices::Device&)>;

class FlashRun : public QObject {
    Q_OBJECT
public:
    // `makeEngine`: where each board's engine comes from (engine_families.h unless given).
    FlashRun(const Options& options, Output& output, EngineMaker makeEngine = {},
             QObject* parent = nullptr);
    ~FlashRun() override;

    // Starts every board; ended() follows when the last has finished.
    void start();
    // Ctrl-C or a termination request: cancel every board; a second one stops at once.
    void interrupt(int signalNumber);
    int exitCode() const;

signals:
    void ended();

private:
    void boardDone();
    // Completes the record's row of board `index`, when it has one.
    void recordEnd(std::size_t index);

    Options options_;
    Output& output_;
    EngineMaker makeEngine_;
    std::vector<std::unique_ptr<Board>> boards_;
    int interruptSignal_ = 0;
    QTimer stopGuard_;
    bool ended_ = false;
    std::unique_ptr<ProductionRecording> recording_; // with --record
    std::vector<std::optional<qint64>> rows_;        // each board's row in the record
    bool recordIncomplete_ = false; // a row could not be completed: exit 5 where all else went well
};

// The data bytes of the firmware file, to tell a rate: the data records of an Intel HEX
// file, the whole of any other file.
qint64 payloadBytes(const QString& path);

// Why `devicePath` cannot be a serial port (a regular file, /dev/null); empty when it may be
// one. Only looked at, never opened.
QString notASerialPort(const QString& devicePath);

// The device path a port option means: COMn through the port map, anything else as given.
// Empty with `why` set when a port name means no device now.
QString resolvePort(const QString& port, QString* why);

} // namespace cli
