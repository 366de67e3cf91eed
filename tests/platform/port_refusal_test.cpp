// When a port cannot be opened, the message names the device and says what to do.

#include "fake_port_tree.h"
#include "port_refusal.h"
#include "pty.h"
#include "serial_line.h"
#include "settings_store.h"
#include "test_support.h"

#include <QProcess>
#include <QStandardPaths>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFirstLines =
    QStringLiteral("当前串口号已经被占用，或其它错误 ！\r请选择其它串口，或检查串口设置是否正确。");

platform::OpenFailure failureOpening(const QString& path) {
    platform::SerialLine line;
    EXPECT_FALSE(line.open(path));
    return line.openFailure();
}

} // namespace

TEST(PortRefusal, TheReasonFollowsTheMessageOnItsOwnLine) {
    const platform::OpenFailure failure{platform::OpenFailureKind::Missing,
                                        QStringLiteral("/dev/ttyUSB7"), ENOENT};
    EXPECT_EQ(platform::withPortRefusalReason(kFirstLines, 0, failure),
              kFirstLines + QStringLiteral("\r设备 /dev/ttyUSB7 不存在（适配器可能已被拔出）。"));
    EXPECT_EQ(platform::withPortRefusalReason(kFirstLines, 0, {}), kFirstLines);
}

TEST(PortRefusal, AnAbsentDeviceIsNamed) {
    const platform::OpenFailure failure = failureOpening(QStringLiteral("/dev/ttyUSB-gone"));
    EXPECT_EQ(failure.kind, platform::OpenFailureKind::Missing);
    EXPECT_EQ(platform::portRefusalReason(0, failure),
              QStringLiteral("设备 /dev/ttyUSB-gone 不存在（适配器可能已被拔出）。"));
}

TEST(PortRefusal, ANameWithoutDeviceSaysSo) {
    testing_support::FakePortTree tree;
    testing_support::PrivateConfigHome home;
    const platform::OpenFailure failure = failureOpening(QString());
    EXPECT_EQ(failure.kind, platform::OpenFailureKind::NoDevice);
    EXPECT_EQ(
        platform::portRefusalReason(2, failure),
        QStringLiteral("COM3 没有对应的串口设备：未检测到串口，设置文件的 [Ports] 中也没有指定。"));
}

TEST(PortRefusal, ANameWhoseAdapterIsUnpluggedAsksForIt) {
    testing_support::FakePortTree tree;
    testing_support::PrivateConfigHome home;
    ASSERT_TRUE(platform::SettingsStore::createKey());
    tree.plugUsb(QStringLiteral("ttyUSB0"), "1a86", "7523", "1234", "CH340");
    platform::assignPorts();
    tree.unplug(QStringLiteral("ttyUSB0"));
    EXPECT_EQ(platform::portRefusalReason(0, failureOpening(platform::devicePathForPort(0))),
              QStringLiteral("COM1 — CH340 序列号 1234（未连接）：请插上该适配器。"));
}

TEST(PortRefusal, APortThisProgramHoldsIsNamedAsSuch) {
    platform::PtyPair pty;
    platform::SerialLine first;
    ASSERT_TRUE(first.open(pty.slavePath()));
    const platform::OpenFailure failure = failureOpening(pty.slavePath());
    EXPECT_EQ(failure.kind, platform::OpenFailureKind::Busy);
    EXPECT_EQ(platform::portRefusalReason(0, failure),
              QStringLiteral("设备 %1 已被本程序的另一处打开（例如串口调试助手）：请先关闭它。")
                  .arg(pty.slavePath()));
}

TEST(PortRefusal, APortAnotherProgramHoldsNamesThatProgram) {
    const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
    if (flock.isEmpty()) GTEST_SKIP() << "the flock program (util-linux) is not installed";
    platform::PtyPair pty;
    QProcess holder;
    holder.start(flock, {QStringLiteral("--nonblock"), pty.slavePath(), QStringLiteral("sleep"),
                         QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return !platform::programsHolding(pty.slavePath()).others.isEmpty(); }, 5000));
    const platform::OpenFailure failure = failureOpening(pty.slavePath());
    EXPECT_EQ(failure.kind, platform::OpenFailureKind::Busy);
    const QString reason = platform::portRefusalReason(0, failure);
    EXPECT_TRUE(
        reason.startsWith(QStringLiteral("设备 %1 正被其他程序使用（").arg(pty.slavePath())))
        << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("进程 %1").arg(holder.processId())))
        << reason.toStdString();
    EXPECT_TRUE(reason.endsWith(QStringLiteral("：请先在那个程序中关闭该串口。")));
    holder.kill();
    holder.waitForFinished();
}

// A device the user may not open: as root, the probe runs as "nobody" through setpriv on a
// device that belongs to group dialout; as another user, the device loses every right.
TEST(PortRefusal, PermissionDeniedTellsWhichGroupToJoin) {
    platform::PtyPair pty;
    const QByteArray path = pty.slavePath().toLocal8Bit();
    QString program = QStringLiteral(PORT_REFUSAL_PROBE);
    QStringList arguments{pty.slavePath()};
    QString expected;
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        const group* dialout = ::getgrnam("dialout");
        if (setpriv.isEmpty() || !dialout)
            GTEST_SKIP() << "running as root without setpriv or group dialout: cannot drop rights";
        ASSERT_EQ(::chown(path.constData(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(path.constData(), 0660), 0);
        arguments.prepend(program);
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups")} +
                    arguments;
        program = setpriv;
        expected = QStringLiteral(
                       "设备 %1 拒绝访问：当前用户没有读写权限。\r请把用户 nobody 加入设备所属的组 "
                       "dialout（sudo usermod -aG dialout nobody），然后注销并重新登录。")
                       .arg(pty.slavePath());
    } else {
        ASSERT_EQ(::chmod(path.constData(), 0), 0);
    }
    QProcess probe;
    probe.start(program, arguments);
    ASSERT_TRUE(probe.waitForFinished(10000));
    const QString output = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    if (::geteuid() == 0 && probe.exitCode() != 1 && output.isEmpty())
        GTEST_SKIP() << "setpriv could not drop rights here: "
                     << probe.readAllStandardError().toStdString();
    EXPECT_EQ(probe.exitCode(), 1) << output.toStdString();
    if (!expected.isEmpty())
        EXPECT_EQ(output, expected);
    else
        EXPECT_TRUE(output.startsWith(
            QStringLiteral("设备 %1 拒绝访问：当前用户没有读写权限。\r").arg(pty.slavePath())))
            << output.toStdString();
}
