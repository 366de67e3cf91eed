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

// The window's two-line message, with its lines separated by '\r'. A reason is appended after one
// more '\r'.
const QString kFirstLines =
    QStringLiteral("当前串口号已经被占用，或其它错误 ！\r请选择其它串口，或检查串口设置是否正确。");

// Opens path expecting the open to fail, and returns the failure the line recorded. An unexpected
// success fails the calling test.
platform::OpenFailure failureOpening(const QString& path) {
    platform::SerialLine line;
    EXPECT_FALSE(line.open(path));
    return line.openFailure();
}

} // namespace

TEST(PortRefusal, TheReasonFollowsTheMessageOnItsOwnLine) {
    const platform::OpenFailure failure{platform::OpenFailureKind::Missing,
                                        QStringLiteral("/dev/ttyUSB7"), ENOENT, {}};
    EXPECT_EQ(platform::withPortRefusalReason(kFirstLines, 0, failure),
              kFirstLines + QStringLiteral("\r设备 /dev/ttyUSB7 不存在（适配器可能已被拔出）。"));
    // A default-constructed failure adds nothing, so the message comes back unchanged.
    EXPECT_EQ(platform::withPortRefusalReason(kFirstLines, 0, {}), kFirstLines);
}

TEST(PortRefusal, AnAbsentDeviceIsNamed) {
    const platform::OpenFailure failure = failureOpening(QStringLiteral("/dev/ttyUSB-gone"));
    EXPECT_EQ(failure.kind, platform::OpenFailureKind::Missing);
    EXPECT_EQ(platform::portRefusalReason(0, failure),
              QStringLiteral("设备 /dev/ttyUSB-gone 不存在（适配器可能已被拔出）。"));
}

TEST(PortRefusal, ANameWithoutDeviceSaysSo) {
    // The fake tree and the private folder leave no detected device and no mapping. Opening an
    // empty path then gives NoDevice, and index 2 is shown as COM3 in the reason.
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
    // The settings key must exist, or assignPorts remembers nothing. With the key, the CH340 is
    // remembered as COM1. After it is unplugged, the reason describes that adapter and asks for it
    // to be plugged in.
    ASSERT_TRUE(platform::SettingsStore::createKey());
    tree.plugUsb(QStringLiteral("ttyUSB0"), "1a86", "7523", "1234", "CH340");
    platform::assignPorts();
    tree.unplug(QStringLiteral("ttyUSB0"));
    EXPECT_EQ(platform::portRefusalReason(0, failureOpening(platform::devicePathForPort(0))),
              QStringLiteral("COM1 — CH340 序列号 1234（未连接）：请插上该适配器。"));
}

TEST(PortRefusal, APortThisProgramHoldsIsNamedAsSuch) {
    // While first holds the pty, a second SerialLine fails as Busy, and the reason says this
    // program holds the device.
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
    // The test is skipped rather than failed when flock is not installed.
    if (flock.isEmpty()) GTEST_SKIP() << "the flock program (util-linux) is not installed";
    platform::PtyPair pty;
    QProcess holder;
    // flock --nonblock takes a lock on the pty slave and runs sleep 30 while it holds the lock.
    holder.start(flock, {QStringLiteral("--nonblock"), pty.slavePath(), QStringLiteral("sleep"),
                         QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    // Waits up to 5000 ms until programsHolding sees another process. This keeps the open attempt
    // from racing the holder's start.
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
    // Kills the holder and waits for it, so the process does not outlive the test.
    holder.kill();
    holder.waitForFinished();
}

namespace {

// What the probe prints when it opens `device` as "nobody" (as root, through setpriv) or as
// this user; nullopt with `why` set when rights cannot be dropped here.
std::optional<QString> refusalSeenByAnotherUser(const QString& device, std::string& why) {
    QString program = QStringLiteral(PORT_REFUSAL_PROBE);
    QStringList arguments{device};
    // As root, the probe is wrapped in setpriv with ids 65534 and no extra groups, so it runs
    // without root's rights. The argument list becomes the setpriv options, then the probe path,
    // then the device.
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty()) {
            why = "running as root without setpriv (util-linux): cannot drop rights";
            return std::nullopt;
        }
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), program} +
                    arguments;
        program = setpriv;
    }
    QProcess probe;
    probe.start(program, arguments);
    // Exit code 0 means the probe opened the device and 1 means it was refused. A timeout of 10000
    // ms or any other code means the probe could not run, and its stderr is passed back as why.
    if (!probe.waitForFinished(10000) || (probe.exitCode() != 1 && probe.exitCode() != 0)) {
        why = "the probe could not run as another user: " +
              probe.readAllStandardError().toStdString();
        return std::nullopt;
    }
    // The probe's trimmed stdout, which is either "opened" or the refusal reason.
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

} // namespace

// A device the user may not open. As root the probe runs as "nobody"; the device belongs to
// group dialout with group rights, or to root alone. As another user the device loses
// every right.
TEST(PortRefusal, PermissionDeniedTellsWhatToDo) {
    // %1 takes the device path. The line ends with '\r' so that the advice follows on its own
    // line.
    const QString refused = QStringLiteral("设备 %1 拒绝访问：当前用户没有读写权限。\r");
    const group* dialout = ::getgrnam("dialout");
    // Only the root run changes the device's group, so only that run needs dialout. A non-root run
    // proceeds without it.
    if (::geteuid() == 0 && !dialout) GTEST_SKIP() << "this system has no group dialout";
    const struct {
        const char* what;
        gid_t group;
        mode_t mode;
        QString advice; // after the first line; as root only
    } cases[] = {
        {"group may use it", dialout ? dialout->gr_gid : 0, 0660,
         QStringLiteral("请把用户 nobody 加入设备所属的组 dialout，然后注销并重新登录：\r"
                        "sudo usermod -aG dialout nobody")},
        {"root alone may use it", 0, 0600,
         QStringLiteral("只有 root 能读写该设备（权限 0600）；请让管理员修改设备权限，"
                        "例如用 udev 规则把它交给组 dialout。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::PtyPair pty;
        const QByteArray path = pty.slavePath().toLocal8Bit();
        // As root, the device gets owner root and the case's group and mode. Otherwise mode 0
        // removes every right, including the owner's.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.constData(), 0, c.group), 0);
            ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        } else {
            ASSERT_EQ(::chmod(path.constData(), 0), 0);
        }
        std::string why;
        const std::optional<QString> output = refusalSeenByAnotherUser(pty.slavePath(), why);
        // A skip inside the loop ends the whole test, including the remaining cases.
        if (!output) GTEST_SKIP() << why;
        // As root, the whole output must match, advice included. For other users, only the refusal
        // line is checked.
        if (::geteuid() == 0)
            EXPECT_EQ(*output, refused.arg(pty.slavePath()) + c.advice);
        else
            EXPECT_TRUE(output->startsWith(refused.arg(pty.slavePath()))) << output->toStdString();
    }
}
