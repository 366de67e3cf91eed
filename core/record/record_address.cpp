#include "record_address.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

namespace record {

namespace {

bool isPostgresUri(const QString& text) {
    return text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// The libpq keywords a record address may carry in its query besides host; the rest
// (passwords in the query among them) is refused rather than passed on unread.
const char* const kPassedKeywords[] = {"sslmode", "connect_timeout", "application_name"};

std::optional<RecordAddress> parsePostgres(const QString& text, QString* why) {
    const auto fail = [&](const QString& reason) -> std::optional<RecordAddress> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return fail(QStringLiteral("the record address is no valid PostgreSQL address"));
    RecordAddress address;
    address.kind = RecordAddress::Kind::Postgres;
    address.host = url.host(QUrl::FullyDecoded);
    address.port = url.port(-1);
    address.user = url.userName(QUrl::FullyDecoded);
    address.password = url.password(QUrl::FullyDecoded);
    address.database = url.path(QUrl::FullyDecoded);
    // The URL path keeps its leading slash, which is dropped here; anything with a further '/' is
    // refused, so "/a/b" names no database.
    if (address.database.startsWith(QLatin1Char('/'))) address.database.remove(0, 1);
    if (address.database.isEmpty() || address.database.contains(QLatin1Char('/')))
        return fail(QStringLiteral("the record address names no database (…/dbname)"));
    QStringList options;
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        // A host item replaces the URL's host, which is how a socket folder is given; when the
        // item appears more than once, the last one wins.
        if (key == QLatin1String("host")) {
            address.host = value;
            continue;
        }
        bool known = false;
        for (const char* keyword : kPassedKeywords)
            known = known || key == QLatin1String(keyword);
        if (!known)
            return fail(QStringLiteral("the record address has a parameter this program does not "
                                       "take: %1 (it takes host, sslmode, connect_timeout, "
                                       "application_name)")
                            .arg(key));
        // The options are joined with ';', so a ';' inside a value would read as the start of
        // another keyword.
        if (value.contains(QLatin1Char(';')))
            return fail(QStringLiteral("the record address's %1 holds a ';'").arg(key));
        options << key + QLatin1Char('=') + value;
    }
    // libpq waits for a silent server as long as the system lets a connect wait (minutes):
    // a station must say soon that its record cannot be had.
    if (!query.hasQueryItem(QStringLiteral("connect_timeout")))
        options << QStringLiteral("connect_timeout=10");
    address.connectOptions = options.join(QLatin1Char(';'));
    return address;
}

} // namespace

QString RecordAddress::shown() const {
    if (kind == Kind::Sqlite) return sqlitePath;
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    // A socket folder cannot be a URL host, so it is left out here and put back percent-encoded in
    // the query below. The password is never set, and a port of -1 leaves the port out.
    if (!host.startsWith(QLatin1Char('/'))) url.setHost(host);
    url.setPort(port);
    url.setUserName(user);
    url.setPath(QLatin1Char('/') + database);
    if (host.startsWith(QLatin1Char('/')))
        url.setQuery(QStringLiteral("host=") + QString::fromLatin1(QUrl::toPercentEncoding(host)));
    return url.toString();
}

std::optional<RecordAddress> parseRecordAddress(const QString& text, QString* why) {
    if (text.trimmed().isEmpty()) {
        if (why) *why = QStringLiteral("the record address is empty");
        return std::nullopt;
    }
    if (isPostgresUri(text)) return parsePostgres(text, why);
    // Only the scheme is echoed in the reason, so the rest of the address, which may hold a user
    // and password, is not printed.
    if (text.contains(QLatin1String("://"))) {
        if (why)
            *why = QStringLiteral("the record address %1 is neither a file nor a postgresql:// "
                                  "address")
                       .arg(text.section(QLatin1String("://"), 0, 0) + QLatin1String("://…"));
        return std::nullopt;
    }
    RecordAddress address;
    // A relative path is made absolute against the current folder. A path that names no file yet
    // is accepted; only a folder is refused.
    address.sqlitePath = QFileInfo(text).absoluteFilePath();
    if (QFileInfo(address.sqlitePath).isDir()) {
        if (why) *why = QStringLiteral("the record address %1 is a folder").arg(text);
        return std::nullopt;
    }
    return address;
}

} // namespace record
