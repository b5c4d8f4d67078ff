#include "cacheHeaders.h"

#include "engine/formats/mirrorFormat.h"

#include <QList>
#include <QLocale>
#include <QRegularExpression>

#include <optional>

namespace cacheHeaders {

namespace {

// A server's header quoted in a warning is cut there.
constexpr int kMaxReasonLength = 300;

// A server's header value as it may be printed: control characters (a terminal's escapes)
// become '?'.
QString printable(const QByteArray &value)
{
    QString text = QString::fromLatin1(value);
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    return text;
}

// A name whose base is a 64-digit hexadecimal hash (the BLAKE2b-256 of its content).
bool isContentAddressed(const QString &mirrorName)
{
    static const QRegularExpression hashed(QStringLiteral("^[0-9a-f]{64}(\\..*)?$"));
    return hashed.match(mirrorName.section(QLatin1Char('/'), -1)).hasMatch();
}

// The values of every header of that name, joined by ", " as HTTP joins repeated headers.
QByteArray headerValue(const QByteArray &headerLines, const QByteArray &name)
{
    QByteArray joined;
    for (QByteArray line : headerLines.split('\n')) {
        line = line.trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).trimmed().toLower() != name)
            continue;
        if (!joined.isEmpty())
            joined += ", ";
        joined += line.mid(colon + 1).trimmed();
    }
    return joined;
}

struct Directives {
    bool noCache = false; // no-cache or no-store: asked again every time
    bool immutable = false;
    std::optional<qint64> lifetime; // s-maxage (shared caches) or else max-age, in seconds
};

Directives directivesOf(const QByteArray &cacheControl)
{
    Directives directives;
    std::optional<qint64> maxAge, sharedMaxAge;
    for (const QByteArray &part : cacheControl.split(',')) {
        const QByteArray directive = part.trimmed().toLower();
        const int equals = directive.indexOf('=');
        const QByteArray name = (equals < 0 ? directive : directive.left(equals)).trimmed();
        bool number = false;
        const qint64 seconds = equals < 0
            ? 0
            : directive.mid(equals + 1).trimmed().replace('"', "").toLongLong(&number);
        if (name == "no-cache" || name == "no-store")
            directives.noCache = true;
        else if (name == "immutable")
            directives.immutable = true;
        else if (name == "max-age" && number)
            maxAge = seconds;
        else if (name == "s-maxage" && number)
            sharedMaxAge = seconds;
    }
    directives.lifetime = sharedMaxAge ? sharedMaxAge : maxAge;
    return directives;
}

QDateTime httpDate(const QByteArray &value)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT", the form every server sends.
    QDateTime date = QLocale::c().toDateTime(
        QString::fromLatin1(value.trimmed()).remove(QStringLiteral(" GMT")),
        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    date.setTimeSpec(Qt::UTC);
    return date;
}

} // namespace

Kind kindOf(const QString &mirrorName)
{
    const QString list = mirrorFormat::kPatchListName;
    if (mirrorName == list || mirrorName.startsWith(list + QLatin1Char('.')))
        return Kind::List;
    return isContentAddressed(mirrorName) ? Kind::ContentAddressed : Kind::Reused;
}

QByteArray recommended(Kind kind)
{
    switch (kind) {
    case Kind::List:
        return "no-cache";
    case Kind::ContentAddressed:
        return "public, max-age=31536000, immutable";
    case Kind::Reused:
        break;
    }
    return "public, max-age=" + QByteArray::number(kLongestKeepSeconds) + ", must-revalidate";
}

QString keepsTooLong(Kind kind, const QByteArray &headerLines, const QDateTime &servedAt)
{
    if (kind == Kind::ContentAddressed)
        return QString();
    const QByteArray cacheControl = headerValue(headerLines, "cache-control");
    const QString shown = QStringLiteral("Cache-Control: %1").arg(printable(cacheControl));
    const Directives directives = directivesOf(cacheControl);
    if (directives.noCache)
        return QString();
    if (directives.immutable)
        return QStringLiteral("served as immutable (%1)").arg(shown);
    if (directives.lifetime)
        return *directives.lifetime > kLongestKeepSeconds
            ? QStringLiteral("cached for up to %1 s (%2)").arg(*directives.lifetime).arg(shown)
            : QString();
    const QByteArray expires = headerValue(headerLines, "expires");
    if (!expires.isEmpty()) {
        QDateTime date = httpDate(headerValue(headerLines, "date"));
        if (!date.isValid())
            date = servedAt;
        const QDateTime until = httpDate(expires);
        const qint64 ahead = until.isValid() ? date.secsTo(until) : 0; // invalid: expired
        return ahead > kLongestKeepSeconds ? QStringLiteral("cached for up to %1 s (Expires: %2)")
                                                 .arg(ahead)
                                                 .arg(printable(expires))
                                           : QString();
    }
    // With neither, caches may keep a file for a share of its age since Last-Modified.
    if (!headerValue(headerLines, "last-modified").isEmpty())
        return QStringLiteral("served with Last-Modified and no Cache-Control, so caches may keep "
                              "it as long as they guess");
    return QString();
}

void Findings::note(
    const QString &mirrorName, const QByteArray &headerLines, const QDateTime &servedAt)
{
    const Kind kind = kindOf(mirrorName);
    const QString reason = keepsTooLong(kind, headerLines, servedAt).left(kMaxReasonLength);
    if (reason.isEmpty())
        return;
    if (kind == Kind::List)
        listWarnings_ << QStringLiteral("WARNING %1: %2: caches would hide the next release from "
                                        "players; serve it with \"Cache-Control: %3\"")
                             .arg(mirrorName, reason, QString::fromLatin1(recommended(kind)));
    else if (reused_++ == 0) {
        firstReused_ = mirrorName;
        firstReason_ = reason;
    }
}

QStringList Findings::warnings() const
{
    QStringList lines = listWarnings_;
    if (reused_ > 0)
        lines << QStringLiteral("WARNING %1 file(s) such as %2: %3: a file a release changes under "
                                "the same name would reach players late; serve them with "
                                "\"Cache-Control: %4\"")
                     .arg(reused_)
                     .arg(firstReused_, firstReason_,
                         QString::fromLatin1(recommended(Kind::Reused)));
    return lines;
}

} // namespace cacheHeaders
