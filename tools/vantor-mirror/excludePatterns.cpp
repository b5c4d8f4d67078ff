#include "excludePatterns.h"

namespace {

// "[...]" at from as a regular-expression class; empty when it is not closed (then "[" is a
// plain character). *end is set past the "]".
QString characterClass(const QString &wildcard, int from, int *end)
{
    int i = from + 1;
    QString inside;
    if (i < wildcard.size() && wildcard[i] == QLatin1Char('!')) {
        inside += QLatin1Char('^');
        ++i;
    }
    const int first = i;
    for (; i < wildcard.size(); ++i) {
        const QChar c = wildcard[i];
        if (c == QLatin1Char(']') && i > first) {
            *end = i + 1;
            return QLatin1Char('[') + inside + QLatin1Char(']');
        }
        if (c == QLatin1Char('\\') || c == QLatin1Char('[') || c == QLatin1Char('^')
            || (c == QLatin1Char(']') && i == first))
            inside += QLatin1Char('\\');
        inside += c;
    }
    return QString();
}

} // namespace

QRegularExpression excludePattern(const QString &wildcard)
{
    QString expression;
    for (int i = 0; i < wildcard.size();) {
        const QChar c = wildcard[i];
        if (wildcard.midRef(i, 3) == QLatin1String("**/")) {
            expression += QStringLiteral("(?:.*/)?");
            i += 3;
        } else if (wildcard.midRef(i, 2) == QLatin1String("**")) {
            expression += QStringLiteral(".*");
            i += 2;
        } else if (c == QLatin1Char('*')) {
            expression += QStringLiteral("[^/]*");
            ++i;
        } else if (c == QLatin1Char('?')) {
            expression += QStringLiteral("[^/]");
            ++i;
        } else {
            int end = 0;
            const QString set
                = c == QLatin1Char('[') ? characterClass(wildcard, i, &end) : QString();
            expression += set.isEmpty() ? QRegularExpression::escape(QString(c)) : set;
            i = set.isEmpty() ? i + 1 : end;
        }
    }
    return QRegularExpression(QStringLiteral("\\A(?:%1)\\z").arg(expression));
}

QList<QRegularExpression> excludePatterns(const QStringList &wildcards)
{
    QList<QRegularExpression> compiled;
    for (const QString &wildcard : wildcards)
        compiled << excludePattern(wildcard);
    return compiled;
}

bool matchesAny(const QString &name, const QList<QRegularExpression> &patterns)
{
    for (const QRegularExpression &pattern : patterns)
        if (pattern.match(name).hasMatch())
            return true;
    return false;
}
