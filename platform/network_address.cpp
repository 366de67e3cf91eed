#include "network_address.h"

#include <QRegularExpression>

namespace platform {

namespace {

struct Scheme {
    const char* prefix;
    NetworkPortKind kind;
};
constexpr Scheme kSchemes[] = {
    {"rfc2217://", NetworkPortKind::Rfc2217},
    {"socket://", NetworkPortKind::RawSocket},
};

const Scheme* schemeOf(const QString& name) {
    for (const Scheme& scheme : kSchemes)
        if (name.startsWith(QLatin1String(scheme.prefix), Qt::CaseInsensitive)) return &scheme;
    return nullptr;
}

} // namespace

bool looksLikeNetworkPort(const QString& name) {
    return schemeOf(name.trimmed()) != nullptr;
}

std::optional<NetworkAddress> parseNetworkAddress(const QString& name, QString* why) {
    const QString trimmed = name.trimmed();
    const Scheme* scheme = schemeOf(trimmed);
    const auto refuse = [&](const QString& reason) -> std::optional<NetworkAddress> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (!scheme)
        return refuse(QStringLiteral("%1 is not a network port (rfc2217://HOST:PORT or "
                                     "socket://HOST:PORT)")
                          .arg(name));
    const QString rest = trimmed.mid(qsizetype(qstrlen(scheme->prefix)));
    // A host name or IPv4 address, or an IPv6 address in brackets; then the port; an
    // optional trailing slash and nothing else (no path, no user, no options).
    static const QRegularExpression form(
        QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9.\\-_]+)):([0-9]{1,5})/?$"));
    const QRegularExpressionMatch match = form.match(rest);
    if (!match.hasMatch())
        return refuse(
            QStringLiteral("%1: a network port is written %2HOST:PORT").arg(name, scheme->prefix));
    // Up to five digits pass the expression, so 99999 reaches this point and is refused below, as
    // is 0.
    const int port = match.captured(3).toInt();
    if (port < 1 || port > 65535)
        return refuse(QStringLiteral("%1: the TCP port must be 1 to 65535").arg(name));
    NetworkAddress address;
    address.kind = scheme->kind;
    // Capture 1 is a bracketed IPv6 address without its brackets and capture 2 is a name or IPv4
    // address; only one of them can match.
    address.host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    address.port = std::uint16_t(port);
    address.text = trimmed;
    return address;
}

} // namespace platform
