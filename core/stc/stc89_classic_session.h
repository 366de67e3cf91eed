#pragma once
// The classic STC89 boot loader (4.x and 6.x): chip and crystal from fixed tables, the two
// baud-setting frames, the control information five times, erase, 128-byte blocks, the
// clock-mode option, the final frame and the end frame. Its answers carry a one-byte
// checksum that is not read.

#include "stc_session.h"

#include <QString>
#include <QStringList>

namespace stc {

class Stc89ClassicSession final : public LoaderSession {
public:
    using LoaderSession::LoaderSession;
    Loader loader() const override { return Loader::Stc89Classic; }
    void begin(const QByteArray& statusFrame) override;
    QByteArray payloadOf(const QByteArray& answer) const override;
    bool acceptable(const QByteArray& answer) const override;

private:
    enum class Step { Identify, Baud1, Baud2, Control, Erase, Upload, Option, Final, Ending };

    void sendBaudFrame1();
    void sendBaudFrame2();
    void sendControl();
    void sendErase();
    void sendBlock();
    void sendOption();
    void sendFinal();
    void sendEnd();
    void sendHexText(const QString& text);

    Step step_ = Step::Identify;
    QStringList blocks_;
    int block_ = 0;
    int controlSent_ = 0;
    std::uint32_t transferBaud_ = 0;
    QString baudFrame1_;
    QString baudFrame2_;
    QString eraseFrame_;
};

} // namespace stc
