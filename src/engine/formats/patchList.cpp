#include "engine/formats/patchList.h"

#include <QStringList>
#include <QTextCodec>

void PatchList::insertOrReplace(const QString &key, const QString &value)
{
    const auto found = index_.constFind(key);
    if (found != index_.constEnd()) {
        entries_[static_cast<size_t>(found.value())].second = value;
        return;
    }
    index_.insert(key, static_cast<int>(entries_.size()));
    entries_.emplace_back(key, value);
}

std::optional<QString> PatchList::value(const QString &key) const
{
    const auto found = index_.constFind(key);
    if (found == index_.constEnd())
        return std::nullopt;
    return entries_[static_cast<size_t>(found.value())].second;
}

bool PatchList::remove(const QString &key)
{
    const auto found = index_.find(key);
    if (found == index_.end())
        return false;
    const int position = found.value();
    index_.erase(found);
    entries_.erase(entries_.begin() + position);
    // Only the few control entries are ever removed, so renumbering the rest is cheap.
    for (auto it = index_.begin(); it != index_.end(); ++it) {
        if (it.value() > position)
            --it.value();
    }
    return true;
}

namespace {

bool isBlank(QStringView line)
{
    for (const QChar c : line) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// Reads the lines into the table, walking the text in place (a split into a list of lines
// would copy a large list whole). False once the table would outgrow maxEntries (< 0: no bound).
bool readLines(const QString &text, PatchList &table, int maxEntries)
{
    const QStringView all(text);
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = all.size();
        const QStringView line = all.mid(start, end - start);
        start = end + 1;
        if (isBlank(line))
            continue;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue;
        const qsizetype nextTab = line.indexOf(QLatin1Char('\t'), tab + 1);
        const QStringView value
            = nextTab < 0 ? line.mid(tab + 1) : line.mid(tab + 1, nextTab - tab - 1);
        const QString key = line.left(tab).toString();
        if (maxEntries >= 0 && table.size() >= maxEntries && !table.contains(key))
            return false;
        table.insertOrReplace(key, value.toString());
    }
    return true;
}

} // namespace

PatchList parsePatchList(const QString &text)
{
    PatchList table;
    readLines(text, table, -1);
    return table;
}

std::optional<PatchList> parsePatchList(const QString &text, int maxEntries)
{
    PatchList table;
    if (!readLines(text, table, maxEntries))
        return std::nullopt;
    return table;
}

std::optional<QString> decodeUtf8Strictly(const QByteArray &bytes)
{
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    // IgnoreHeader: a byte-order mark is text like any other here.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return std::nullopt;
    return text;
}
