#pragma once
// The program's text code page: GBK (decoded and encoded as GB18030, its superset).

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

namespace platform {

QByteArray toGbk(const QString& text);
QString fromGbk(const QByteArray& bytes);

// Decodes a byte stream piece by piece; a two-byte character split between two pieces
// comes out whole with the second piece.
class GbkStreamDecoder {
public:
    GbkStreamDecoder();
    QString decode(const char* data, qsizetype size);
    void reset();

private:
    QStringDecoder decoder_;
};

} // namespace platform
