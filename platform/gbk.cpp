/*
 * Converts text to and from the GB18030 code page: in one go for whole buffers, and through a
 * stateful decoder for a stream that arrives in pieces.
 */
#include "gbk.h"

#include <QStringEncoder>

namespace platform {

namespace {
constexpr const char* kCodePage = "GB18030";
}

QByteArray toGbk(const QString& text) {
    QStringEncoder encoder(kCodePage);
    return encoder.encode(text);
}

QString fromGbk(const QByteArray& bytes) {
    QStringDecoder decoder(kCodePage);
    return decoder.decode(bytes);
}

GbkStreamDecoder::GbkStreamDecoder() : decoder_(kCodePage) {}

QString GbkStreamDecoder::decode(const char* data, qsizetype size) {
    return decoder_.decode(QByteArrayView(data, size));
}

// Drops any half character held over from the previous piece before a new stream begins.
void GbkStreamDecoder::reset() {
    decoder_.resetState();
}

} // namespace platform
