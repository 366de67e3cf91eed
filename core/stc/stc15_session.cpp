/*
 * Runs the STC15/STC8 loader after the status frame: it checks the loader version and clock source
 * and takes the target IRC frequency from the request or the stored trim. It then trims the RC
 * oscillator, sends the rate frame and a ping, and hands over to the shared erase, block, finish
 * and option steps. The series' trimming kind picks the path: TwoClocks finds a user trim and a
 * programming trim, while the divided kinds find one trim and a clock divider. Rounds of measured
 * points refine the estimate until the nearest point lies inside a round or five rounds have run.
 * The trims, divider and reached clock then feed the rate and option frames.
 */
#include "stc15_session.h"

#include "stc_engine.h"
#include "stc_protocol.h"
#include "stc_refusals.h"
#include "transport.h"

#include <cmath>

namespace stc {

namespace {

constexpr int kTrimAnswerTicks = 4;
constexpr int kRateAnswerTicks = 4;
constexpr int kPingAnswerTicks = 4;
// Rounds of measurements, the first included, before the trim must have settled.
constexpr int kMostTrimRounds = 5;
// The frequency reached may differ from the one asked for by this much at most.
constexpr double kMostClockError = 0.005;
// The measuring pulse: 0xFE is low for exactly two bit times (start bit and bit 0).
constexpr char kPulse = char(0xFE);
// One measuring pulse this often while a trim round waits for its answer.
constexpr int kPulseMs = 30;

QString signedPercentText(double fraction) {
    // Example: 0.0012 gives +0.12% and −0.003 gives −0.30%. The plus sign is added only for
    // non-negative values, because the number already carries its minus.
    return QStringLiteral("%1%2%").arg(fraction >= 0 ? "+" : "").arg(fraction * 100.0, 0, 'f', 2);
}

} // namespace

Stc15Session::Stc15Session(StcEngine& engine) : StcModelSession(engine) {
    // The timer is only configured here: sendTrimRound starts it, and sendPulse stops it.
    pulseTimer_.setInterval(kPulseMs);
    QObject::connect(&pulseTimer_, &QTimer::timeout, [this] { sendPulse(); });
}

bool Stc15Session::loaderAccepts() {
    const devices::StcModel& model = *model_;
    const QString name = QString::fromLatin1(model.name);
    // A loader whose major digit is below the series' oldest supported one is refused.
    if ((status_.version >> 4) < series_->oldestLoaderMajor) {
        fail(QStringLiteral("%1 的引导程序 %2 是早期的 STC15 版本，尚未支持 ！")
                 .arg(name, status_.versionText()),
             core::DownloadResult::ChipFailed);
        return false;
    }
    // Series that need the internal RC refuse a chip whose status says otherwise; a status too
    // short for byte 7 counts as RC.
    if (series_->needsInternalRc && !stc15::stc15InternalRc(status_)) {
        fail(QStringLiteral("%1 使用外部时钟，这种下载尚未支持 ！").arg(name),
             core::DownloadResult::ChipFailed);
        return false;
    }
    return true;
}

bool Stc15Session::prepareClock() {
    const devices::StcModel& model = *model_;
    const auto stored = stc15::storedClockHz(status_, model.series);
    if (stored) reporter().logLine(QStringLiteral("芯片上次调频：%1").arg(megahertzText(*stored)));
    // Without a requested clock, the stored one is the target; with neither, there is nothing to
    // trim to.
    if (!request().clockHz && !stored) {
        fail(neverTrimmedText(model), core::DownloadResult::ChipFailed);
        return false;
    }
    // A requested clock takes precedence over the stored one.
    userHz_ = request().clockHz ? *request().clockHz : *stored;
    // clockRefusal returns an empty string when the clock suits the model.
    if (const QString range = clockRefusal(model, userHz_); !range.isEmpty()) {
        fail(range, core::DownloadResult::ChipFailed);
        return false;
    }
    return true;
}

void Stc15Session::startHandshake() {
    logStage(QStringLiteral("正在调整 IRC 频率 %1 。。。").arg(megahertzText(userHz_)));
    // The round count restarts here, and kMostTrimRounds limits it.
    rounds_ = 0;
    // profile_ may be empty for series without a divided profile, so chooseRate checks it before
    // reading the fixed wait.
    profile_ = trim::dividedProfile(model_->series);
    switch (series_->trimming) {
    case devices::StcTrimming::TwoClocks:
        sendTrimRound(trim::stc15FirstRound(),
                      [this](const auto& measured) { stc15FirstRoundMeasured(measured); });
        return;
    case devices::StcTrimming::Divided:
    case devices::StcTrimming::DividedByRange:
        sendTrimRound(profile_->firstRound(),
                      [this](const auto& measured) { dividedFirstRoundMeasured(measured); });
        return;
    case devices::StcTrimming::None:
        break;
    }
    // Series that don't trim fall out of the switch and end the session here.
    fail(QStringLiteral("%1 不调整 IRC 频率 ！").arg(QString::fromLatin1(model_->name)),
         core::DownloadResult::ChipFailed);
}

void Stc15Session::sendTrimRound(const QList<stc15::TrimPoint>& points,
                                 std::function<void(const QList<trim::Measured>&)> then) {
    step_ = Step::Trim;
    // Each round counts toward the limit before it is sent.
    ++rounds_;
    // The points are kept so that each count in the answer pairs, by index, with the setting that
    // produced it.
    roundPoints_ = points;
    await(
        kTrimAnswerTicks, QStringLiteral("调整 IRC 频率超时 ！"),
        [this, then] {
            const QList<std::uint16_t> counts =
                stc15::trimCounts(payload(), int(roundPoints_.size()));
            // trimCounts returns an empty list when the answer is short or reports fewer counts
            // than points were sent.
            if (counts.isEmpty()) {
                fail(QStringLiteral("调整 IRC 频率失败：芯片的应答不完整 ！"),
                     core::DownloadResult::ChipFailed);
                return;
            }
            QList<trim::Measured> measured;
            for (qsizetype i = 0; i < counts.size(); ++i)
                measured << trim::Measured{roundPoints_[i], double(counts[i])};
            reporter().traceLine(
                QStringLiteral("第 %1 轮测量：%2").arg(rounds_).arg(toHexText(payload())));
            then(measured);
        },
        stc15::kTrimCommand);
    line().write(stc15::trimFrame(points));
    // The chip measures one pulse for each setting; more follow until its answer begins.
    line().write(QByteArray(points.size(), kPulse));
    // From here, sendPulse sends one more pulse every 30 ms.
    pulseTimer_.start();
}

void Stc15Session::sendPulse() {
    // The timer stops itself when the session is no longer running, the step has left Trim, or
    // awaitingSilence() is false; otherwise it sends one pulse per tick.
    if (!running() || step_ != Step::Trim || !awaitingSilence()) {
        pulseTimer_.stop();
        return;
    }
    line().write(QByteArray(1, kPulse));
}

void Stc15Session::stc15FirstRoundMeasured(const QList<trim::Measured>& measured) {
    // Targets are counts, not hertz: 11.0592 MHz at 9600 baud over two bit times is 11059200 /
    // 4800 = 2304.
    const double userTarget = stc15::countFor(userHz_, handshakeBaud());
    const double programmingTarget = stc15::countFor(series_->programmingHz, handshakeBaud());
    const auto user = trim::estimate(measured, userTarget);
    const auto programming = trim::estimate(measured, programmingTarget);
    // Both trims come from the same first round. If either is missing, the message names the clock
    // that could not be reached.
    if (!user || !programming) {
        fail(QStringLiteral("芯片的 RC 振荡器达不到 %1 ！")
                 .arg(megahertzText(user ? series_->programmingHz : userHz_)),
             core::DownloadResult::ChipFailed);
        return;
    }
    userEstimate_ = *user;
    programmingEstimate_ = *programming;
    stc15FineRound();
}

void Stc15Session::stc15FineRound() {
    // Six trims around each estimate in one round: the user's first, the programming
    // clock's after.
    const QList<stc15::TrimPoint> points =
        trim::stc15Around(userEstimate_) + trim::stc15Around(programmingEstimate_);
    sendTrimRound(points, [this](const QList<trim::Measured>& measured) {
        const double userTarget = stc15::countFor(userHz_, handshakeBaud());
        const double programmingTarget = stc15::countFor(series_->programmingHz, handshakeBaud());
        const trim::Choice user = trim::nearest(measured.mid(0, 6), userTarget);
        const trim::Choice programming = trim::nearest(measured.mid(6, 6), programmingTarget);
        user_ = user.best;
        programming_ = programming.best;
        // Another round follows only while a nearest point sits at a round's edge and fewer than
        // five rounds have run. After that, the best point found is taken and trimmed() judges it.
        if ((!user.inside || !programming.inside) && rounds_ < kMostTrimRounds) {
            // The nearest lies at the edge of the round: look beyond it.
            if (!user.inside) userEstimate_ = {double(user.best.point.trim), user.best.point.range};
            if (!programming.inside)
                programmingEstimate_ = {double(programming.best.point.trim),
                                        programming.best.point.range};
            stc15FineRound();
            return;
        }
        // TwoClocks has no divider, so reachedHz_ is the user trim's count converted straight to
        // hertz.
        divider_ = 1;
        reachedHz_ = stc15::hertzFor(user_.count, handshakeBaud());
        trimmed();
    });
}

void Stc15Session::dividedFirstRoundMeasured(const QList<trim::Measured>& measured) {
    // The STC8G/STC8H's first round measures each range at its lowest and highest trim: the
    // range that brackets divider x target (the least divider, the range that puts the trim
    // nearest its middle) is taken and the trim interpolated linearly between its two
    // counts, as the STC8's.
    const double userCount = stc15::countFor(userHz_, handshakeBaud(), profile_->pulseBitTimes);
    // A divider of 0 means no range brackets the target, and the estimate is then skipped.
    divider_ = trim::stc8Divider(measured, userCount);
    // The trim aims at divider x the target count, because the reached clock is later taken as the
    // measured clock divided by divider_.
    const auto estimate = divider_ ? trim::estimate(measured, userCount * divider_) : std::nullopt;
    if (!estimate) {
        fail(QStringLiteral("芯片的 RC 振荡器达不到 %1 ！").arg(megahertzText(userHz_)),
             core::DownloadResult::ChipFailed);
        return;
    }
    userEstimate_ = *estimate;
    dividedFineRound();
}

void Stc15Session::dividedFineRound() {
    sendTrimRound(profile_->around(userEstimate_), [this](const QList<trim::Measured>& measured) {
        const int bits = profile_->pulseBitTimes;
        const double target = stc15::countFor(userHz_, handshakeBaud(), bits) * divider_;
        const trim::Choice user = trim::nearest(measured, target);
        user_ = user.best;
        if (!user.inside && rounds_ < kMostTrimRounds) {
            // The nearest lies at the edge of the round: look beyond it, in its range (the
            // STC8's rounds cover all four fine ranges anyway).
            const trim::Estimate edge{double(user.best.point.trim), user.best.point.range};
            // With followsSlopeBeyondEdge, beyondEdge gives the next centre; when it gives
            // nothing, the edge point itself is used.
            userEstimate_ = profile_->followsSlopeBeyondEdge
                                ? trim::beyondEdge(measured, user.best, target).value_or(edge)
                                : edge;
            dividedFineRound();
            return;
        }
        // Example: count 4608 at 9600 baud over two bit times, with divider 2, gives 4608 x 4800 /
        // 2 = 11.0592 MHz.
        reachedHz_ = stc15::hertzFor(user_.count, handshakeBaud(), bits) / divider_;
        trimmed();
    });
}

void Stc15Session::trimmed() {
    // Relative error: a reached 11.1 MHz for a target of 11.0592 MHz is about +0.37%, which is
    // within the 0.5% limit.
    const double error = (reachedHz_ - userHz_) / userHz_;
    reporter().logLine(
        QStringLiteral("IRC 频率：%1（要求 %2，误差 %3）")
            .arg(megahertzText(reachedHz_), megahertzText(userHz_), signedPercentText(error)));
    if (std::fabs(error) > kMostClockError) {
        fail(QStringLiteral("无法把 IRC 频率调到 %1 的 ±0.5% 以内 ！").arg(megahertzText(userHz_)),
             core::DownloadResult::ChipFailed);
        return;
    }
    reportClock(userHz_);
    // The transfer rate is chosen from the programming clock, not the user clock; if no rate fits,
    // the session stops here.
    if (!chooseRate(programmingClock())) return;
    sendRate();
}

double Stc15Session::programmingClock() const {
    switch (series_->trimming) {
    case devices::StcTrimming::TwoClocks:
        // TwoClocks converts the programming trim's measured count into hertz. The other kinds use
        // the series' nominal programming clock.
        return stc15::hertzFor(programming_.count, handshakeBaud());
    case devices::StcTrimming::Divided:
    case devices::StcTrimming::DividedByRange:
    case devices::StcTrimming::None:
        break;
    }
    return series_->programmingHz;
}

bool Stc15Session::chooseRate(double programmingHz) {
    // A software UART steps once per clock, and the hardware UART once every four.
    const int clocksPerBit = softUart() ? 1 : 4;
    const auto chosen = chooseTransferRate(
        [&](std::uint32_t rate) { return divisorFor(programmingHz, rate, clocksPerBit); });
    if (!chosen) return false;
    const Divisor divisor = *chosen;
    // A profile's fixed wait overrides the wait looked up by clock.
    const std::uint8_t wait = profile_ && profile_->fixedIapWait ? *profile_->fixedIapWait
                                                                 : stc15::iapWait(programmingHz);
    const stc15::TrimPoint user = user_.point;
    switch (series_->trimming) {
    case devices::StcTrimming::TwoClocks:
        // The frame names the programming trim the chip is to switch to.
        rateFrame_ = softUart() ? stc15::stc15SoftRateFrame(
                                      programming_.point, divisor,
                                      std::uint16_t(programmingHz * 1.5 / transferBaud_), wait)
                                : stc15::stc15RateFrame(programming_.point, divisor, user, wait);
        return true;
    case devices::StcTrimming::Divided:
    case devices::StcTrimming::DividedByRange:
    case devices::StcTrimming::None:
        break;
    }
    // Every kind other than TwoClocks uses the STC8 layout, whose programming-trim bytes are zero.
    rateFrame_ = stc15::stc8RateFrame(divisor, user, wait);
    return true;
}

void Stc15Session::sendRate() {
    step_ = Step::Rate;
    logStage(QStringLiteral("正在调整波特率到 %1 。。。").arg(transferBaud_));
    // The chip answers at the handshake rate and changes its own at once: so does the host.
    await(
        kRateAnswerTicks, QStringLiteral("调整波特率超时 ！"),
        [this] {
            // The answer arrived at the handshake rate, and only then does the host switch.
            if (!changeRate(transferBaud_)) return;
            reporter().logLine(QStringLiteral("调整波特率完成 ！"));
            sendPing();
        },
        stc15::kRateCommand);
    line().write(rateFrame_);
}

void Stc15Session::sendPing() {
    step_ = Step::Ping;
    await(kPingAnswerTicks, QStringLiteral("写控制信息超时 ！"), [this] {
        const QByteArray answer = payload();
        // An empty answer is read as command 0, which fails as a timeout below.
        const std::uint8_t command = answer.isEmpty() ? 0 : std::uint8_t(answer[0]);
        if (command == stc15::kLockedAnswer) {
            fail(QStringLiteral("芯片已加密，引导程序拒绝下载 ！"),
                 core::DownloadResult::ChipFailed);
            return;
        }
        if (command != stc15::kPingCommand) {
            fail(QStringLiteral("写控制信息超时 ！"), core::DownloadResult::ChipFailed);
            return;
        }
        logStage(QStringLiteral("正在擦除芯片 。。。"));
        sendErase();
    });
    line().write(stc15::pingFrame(status_.marked()));
}

QByteArray Stc15Session::eraseFrame() const {
    // The EEPROM flag is set whenever an EEPROM image is given.
    return stc15::eraseFrame(!eeprom().isEmpty(), status_.marked());
}

std::uint8_t Stc15Session::eraseAnswer() const {
    return stc15::kEraseCommand;
}

QByteArray Stc15Session::blockFrame(const stc15::Block& block) const {
    return stc15::blockFrame(block.address, block.data, status_.marked());
}

std::uint8_t Stc15Session::blockAnswer() const {
    return stc15::kBlockCommand;
}

// Only the answer's second byte is judged; its other bytes are not checked against the block.
bool Stc15Session::blockAccepted(const QByteArray& answer, const stc15::Block&) const {
    return answer.size() >= 2 && std::uint8_t(answer[1]) == stc15::kAcceptedByte;
}

bool Stc15Session::finishesBlocks() const {
    // Only marked loaders (7.2 and later) are sent the finish frame.
    return status_.marked();
}

QByteArray Stc15Session::finishFrame() const {
    return stc15::finishFrame();
}

std::uint8_t Stc15Session::finishAnswer() const {
    return stc15::kFinishCommand;
}

QString Stc15Session::clockName() const {
    return QStringLiteral("IRC 频率");
}

QByteArray Stc15Session::optionFrame() const {
    switch (series_->trimming) {
    case devices::StcTrimming::TwoClocks:
        return stc15::optionFrame(stc15::stc15OptionBlock(status_, reachedHz_, user_.point),
                                  status_.marked());
    case devices::StcTrimming::Divided:
    case devices::StcTrimming::DividedByRange:
    case devices::StcTrimming::None:
        break;
    }
    // The divided kinds pass the divider found during trimming, together with the divided clock in
    // reachedHz_.
    return stc15::optionFrame(stc15::stc8OptionBlock(status_, reachedHz_, user_.point, divider_),
                              status_.marked());
}

std::uint8_t Stc15Session::optionAnswer() const {
    return stc15::kOptionCommand;
}

} // namespace stc
