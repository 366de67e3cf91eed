#pragma once
// mcu-flash's side of the production record (--record, --serial): a row per board, written
// before its port opens and completed when it ends, and a serial number per board, taken
// once its chip has answered and laid into its image before anything is erased.

#include "board_outcome.h"
#include "options.h"
#include "production_record.h"
#include "serial_format.h"

#include <functional>
#include <memory>
#include <optional>

namespace cli {

class ProductionRecording {
public:
    explicit ProductionRecording(const Options& options);
    ~ProductionRecording();

    // Opens the record, creating its tables when missing. Empty, or why not (naming the
    // database, never its password): the run then opens no port.
    QString open();
    // Adds the row of a board about to start; nullopt with the reason.
    std::optional<qint64> begin(const BoardOutcome& board, QString* why);
    // The request's image patch for the board of row `row`: takes the next number and lays it
    // out in the asked format. `given` hears the number taken. Empty without --serial.
    std::function<std::optional<core::ImagePatch>(QString*)>
    serialPatch(qint64 row, std::function<void(std::uint64_t)> given);
    // Completes row `row` from the board's outcome; false with the reason.
    bool finish(qint64 row, const BoardOutcome& board, QString* why);
    // Said once, when --serial-start was not used because the counter exists.
    QString startNote() const { return startNote_; }

private:
    const Options& options_;
    std::unique_ptr<record::ProductionRecord> record_;
    std::optional<record::SerialFormat> format_;
    QString counter_;
    QString startNote_;
};

// The value of the `result` column for a board's outcome.
QString recordResult(const BoardOutcome& board);

} // namespace cli
