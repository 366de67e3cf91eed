/*
 * Checks where a flash read-out will go and writes it through QSaveFile, so the target file is
 * replaced only after every byte is written and committed. Both functions return an empty string
 * on success and a message otherwise.
 */
#include "read_out_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace core {

QString readOutPathProblem(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("没有给出读出文件");
    const QFileInfo info(path);
    if (info.isDir()) return QStringLiteral("无法写入文件 %1：这是一个目录").arg(path);
    // absoluteDir() resolves a relative path against the working directory.
    if (!info.absoluteDir().exists())
        return QStringLiteral("无法写入文件 %1：目录不存在").arg(path);
    return {};
}

QString saveReadOut(const QString& path, const QByteArray& bytes) {
    if (const QString problem = readOutPathProblem(path); !problem.isEmpty()) return problem;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString());
    return {};
}

} // namespace core
