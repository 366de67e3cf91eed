/*
 * Turns an OpenFailure from SerialLine into a plain explanation in Chinese, with advice for the
 * user. portRefusalReason switches on the failure kind. A port with no device consults assignPorts
 * and portDescription. A permission refusal stats the device and compares its group bits with the
 * groups of the effective user. A busy refusal scans /proc for processes whose open descriptors
 * lead to the device, through programsHolding, which callers may also use on its own.
 * withPortRefusalReason joins the reason to a caller's message.
 */
#include "port_refusal.h"

#include "port_map.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Caps how many other processes programsHolding collects; the /proc scan stops once this many are
// found, which keeps the busy message short.
constexpr int kMostProgramsNamed = 3;

// Falls back to the numeric ID when the user database has no entry, so the message always names
// someone.
QString userName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid)) return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid) {
    if (const group* entry = ::getgrgid(gid)) return QString::fromLocal8Bit(entry->gr_name);
    return QString::number(gid);
}

// Whether the group database lists the user in the group, whatever this login holds.
bool listedInGroup(uid_t uid, gid_t gid) {
    const passwd* entry = ::getpwuid(uid);
    if (!entry) return false;
    // getgrouplist fails when the buffer is too small and writes the needed size into count; the
    // vector is grown to that size and asked once more.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) return false;
    }
    // Trims to the number actually filled, so the zeroed spare slots (gid 0) cannot produce a
    // false match.
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Whether this process already holds the group's rights.
bool holdsGroup(gid_t gid) {
    // The effective group counts as held even when getgroups does not list it.
    if (::getegid() == gid) return true;
    // getgroups with a size of 0 only returns how many supplementary groups there are, which sizes
    // the buffer.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(0, got), gid) != groups.end();
}

QString permissionReason(const QString& path) {
    const QString refused = QStringLiteral("设备 %1 拒绝访问：当前用户没有读写权限。").arg(path);
    struct stat info {};
    // If the device cannot be stat-ed, only the bare refusal is given, with no advice.
    if (::stat(path.toLocal8Bit().constData(), &info) != 0) return refused;
    const uid_t me = ::geteuid();
    const QString user = userName(me);
    const QString group = groupName(info.st_gid);
    // Group advice makes sense only when the group has both read and write bits: mode 0660 passes,
    // 0640 and 0600 do not.
    const bool groupMayUse = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // A gid of 0 is also not a group to tell the user to join. Either case names the owner and the
    // mode as four octal digits: st_mode & 0777 for 0600 prints "600", and rightJustified makes it
    // "0600".
    if (!groupMayUse || info.st_gid == 0)
        return refused +
               QStringLiteral("\r只有 %1 能读写该设备（权限 %2）；请让管理员修改设备权限，"
                              "例如用 udev 规则把它交给组 dialout。")
                   .arg(userName(info.st_uid),
                        QString::number(info.st_mode & 0777, 8).rightJustified(4, '0'));
    // With the group's rights already held, joining it again would not help.
    if (holdsGroup(info.st_gid)) return refused;
    // The database lists the user but the process lacks the group: the membership was added after
    // this login began, so logging in again is the advice.
    if (listedInGroup(me, info.st_gid))
        return refused + QStringLiteral("\r用户 %1 已在设备所属的组 %2 中，但本次登录尚未生效："
                                        "请注销并重新登录。")
                             .arg(user, group);
    // Otherwise the user is told to join the device's group, with the usermod command filled in
    // (%1 the user, %2 the group).
    return refused +
           QStringLiteral(
               "\r请把用户 %1 加入设备所属的组 %2，然后注销并重新登录：\rsudo usermod -aG %2 %1")
               .arg(user, group);
}

// Names other processes first. If only this process holds the device, the text says another part
// of the program has it open. If no holder is found, for instance because other users' /proc
// entries cannot be read, a generic in-use text is given.
QString busyReason(const QString& path) {
    const DeviceHolders holders = programsHolding(path);
    if (!holders.others.isEmpty())
        return QStringLiteral("设备 %1 正被其他程序使用（%2）：请先在那个程序中关闭该串口。")
            .arg(path, holders.others.join(QStringLiteral("、")));
    if (holders.thisProgram)
        return QStringLiteral("设备 %1 已被本程序的另一处打开（例如串口调试助手）：请先关闭它。")
            .arg(path);
    return QStringLiteral("设备 %1 正被其他程序使用：请先在那个程序中关闭该串口。").arg(path);
}

} // namespace

DeviceHolders programsHolding(const QString& devicePath) {
    // Canonical paths let a by-id symlink match the /dev node that the fd links resolve to; a path
    // that does not exist gives empty holders.
    const QString target = QFileInfo(devicePath).canonicalFilePath();
    if (target.isEmpty()) return {};
    const QString self = QString::number(::getpid());
    DeviceHolders holders;
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        // Only numeric /proc entries are processes.
        if (pid.isEmpty() || !pid.front().isDigit()) continue;
        const QString fdDir = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        // The fd folder of a process this user may not read lists nothing, and the process is
        // passed over.
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
        bool holds = false;
        for (const QString& fd : fds)
            if (QFileInfo(fdDir + QLatin1Char('/') + fd).symLinkTarget() == target) holds = true;
        if (!holds) continue;
        // This process is reported only as a flag, never in the list of names.
        if (pid == self) {
            holders.thisProgram = true;
            continue;
        }
        QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
        // Uses the command name from /proc/<pid>/comm, or "?" when it cannot be read.
        const QString name = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                 : QStringLiteral("?");
        holders.others << QStringLiteral("%1，进程 %2").arg(name, pid);
        if (holders.others.size() >= kMostProgramsNamed) break;
    }
    return holders;
}

QString portRefusalReason(int portIndex, const OpenFailure& failure) {
    const QString& path = failure.devicePath;
    switch (failure.kind) {
    case OpenFailureKind::None:
        return {};
    case OpenFailureKind::NoDevice: {
        // NoDevice needs a port name for its text; with an index of -1 or one out of range, there
        // is nothing to add.
        if (portIndex < 0 || portIndex >= kPortNameCount) return {};
        const PortAssignment port = assignPorts().value(portIndex);
        // An unplugged remembered adapter gets its description and a request to plug it in.
        // Anything else gets a text saying no device was detected or set in [Ports].
        if (port.remembered && !port.connected)
            return portDescription(portIndex, port) + QStringLiteral("：请插上该适配器。");
        return QStringLiteral(
                   "%1 没有对应的串口设备：未检测到串口，设置文件的 [Ports] 中也没有指定。")
            .arg(portName(portIndex));
    }
    case OpenFailureKind::Missing:
        return QStringLiteral("设备 %1 不存在（适配器可能已被拔出）。").arg(path);
    case OpenFailureKind::PermissionDenied:
        return permissionReason(path);
    case OpenFailureKind::Busy:
        return busyReason(path);
    case OpenFailureKind::Network:
        return QStringLiteral("网络串口无法使用：%1").arg(failure.detail);
    case OpenFailureKind::Other:
        break;
    }
    // Other failures show the path with the system's text for the saved errno.
    return QStringLiteral("设备 %1：%2")
        .arg(path, QString::fromLocal8Bit(std::strerror(failure.error)));
}

QString withPortRefusalReason(const QString& message, int portIndex, const OpenFailure& failure) {
    const QString reason = portRefusalReason(portIndex, failure);
    // An empty reason leaves the message untouched.
    return reason.isEmpty() ? message : message + QLatin1Char('\r') + reason;
}

} // namespace platform
