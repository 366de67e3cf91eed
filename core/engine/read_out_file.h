#pragma once
// Where a flash read-out goes: the file is written whole at the end, or not at all, so a
// download that fails half-way never leaves a short file that looks like a full read.

#include <QByteArray>
#include <QString>

namespace core {

// Why `path` cannot take a read-out (its folder is missing, it is a folder); empty when it
// can. Asked before the port opens.
QString readOutPathProblem(const QString& path);

// Writes `bytes` to `path` in one piece (a temporary file renamed into place). Empty on
// success, or the reason it failed.
QString saveReadOut(const QString& path, const QByteArray& bytes);

} // namespace core
