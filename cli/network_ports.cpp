/*
 * Walks the port options in order, resolving each through `resolve` and checking only the ones
 * that look like network ports. The first problem found is returned at once, so later ports are
 * not looked at. rfc2217 addresses pass as soon as they parse; raw socket addresses face two
 * further checks.
 */
#include "network_ports.h"

#include "network_address.h"

namespace cli {

namespace {

// Families whose download keeps one line rate from start to end. Any family not listed is
// taken to change it, so a raw port is refused rather than tried.
constexpr devices::Family kOneRateFamilies[] = {devices::Family::Lpc2000, devices::Family::Stm32};

// True for any family outside kOneRateFamilies, so a family added later is refused on raw ports
// until it is listed there.
bool changesRate(devices::Family family) {
    for (const devices::Family keeps : kOneRateFamilies)
        if (keeps == family) return false;
    return true;
}

} // namespace

QString networkPortRefusal(const Options& options,
                           const std::function<QString(const QString&)>& resolve) {
    // Built once from the options, to learn whether --reset pulse or an --entry sequence asks for
    // a line pulse.
    const core::DownloadRequest request = downloadRequest(options);
    for (const QString& port : options.ports) {
        const QString named = resolve(port);
        if (!platform::looksLikeNetworkPort(named)) continue;
        QString why;
        const auto address = platform::parseNetworkAddress(named, &why);
        // A malformed address stops the whole check with the parser's reason.
        if (!address) return why;
        if (address->kind != platform::NetworkPortKind::RawSocket) continue;
        const QString raw = address->text == port
                                ? address->text
                                : QStringLiteral("%1 (%2)").arg(port, address->text);
        if (changesRate(options.device->family))
            return QStringLiteral("%1 is a raw TCP port without line control, and the %2 "
                                  "download changes the line rate: serve the port as "
                                  "rfc2217:// instead")
                .arg(raw, options.device->displayName());
        // Reached only by a family that keeps one rate, so a rate refusal comes first when both
        // apply.
        if (request.reset.pulse)
            return QStringLiteral("%1 is a raw TCP port without line control: it cannot pulse "
                                  "DTR/RTS for --reset pulse; serve the port as rfc2217:// or "
                                  "use --reset none")
                .arg(raw);
    }
    return {};
}

} // namespace cli
