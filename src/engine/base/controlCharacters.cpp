#include "engine/base/controlCharacters.h"

#include <algorithm>

namespace controlCharacters {

namespace {

// C0, DEL and C1: one byte's worth, escaped as "\xNN".
bool isByteControl(char16_t unit)
{
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

bool isLayoutControl(char16_t unit)
{
    return unit == 0x061C || unit == 0x200E || unit == 0x200F || unit == 0x2028 || unit == 0x2029
        || (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

} // namespace

bool isControl(QChar c)
{
    return isByteControl(c.unicode()) || isLayoutControl(c.unicode());
}

bool holdsControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), isControl);
}

QString escaped(const QString &text)
{
    if (!holdsControl(text))
        return text;
    QString result;
    result.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (isByteControl(c.unicode()))
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (isLayoutControl(c.unicode()))
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

} // namespace controlCharacters
