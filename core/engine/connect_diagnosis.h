#pragma once
// What to tell the user when the chip never connected: judged from the bytes that went out
// and the bytes that came back while the download looked for the chip.

#include "device_table.h"

#include <QByteArray>
#include <QString>

namespace core {

enum class SilenceCause {
    Nothing,     // not a byte came back
    Echo,        // only our own bytes came back
    Noise,       // bytes that are neither text nor the boot loader's answers
    Text,        // readable text: the board runs its own program
    WrongAnswer, // the boot loader's kind of answer, but not the one wanted
};

struct ConnectDiagnosis {
    SilenceCause cause = SilenceCause::Nothing;
    QString text; // one line for the log
};

ConnectDiagnosis diagnoseConnect(devices::Family family, const QByteArray& sent,
                                 const QByteArray& received);

// The hint shown while an STC89 is looked for: it enters its loader only at power-on.
QString stcPowerCycleHint();

} // namespace core
