// The patch list as a mirror serves it: bytes -> strict UTF-8 -> table -> the control entries
// taken out as a run takes them -> the check pass's name rules on the client file entries left.
#include "fuzzSupport.h"

#include "engine/files/clientFiles.h"
#include "engine/formats/listedNames.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/formats/patchList.h"
#include "engine/run/config.h"
#include "engine/run/patcher.h"

#include <QSet>

namespace {

// An independent strict UTF-8 check (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence. Noncharacters are valid.
bool isStrictUtf8(const uint8_t *s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        size_t length = 0;
        uint32_t cp = 0;
        uint32_t minimum = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, cp = b & 0x1F, minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, cp = b & 0x0F, minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, cp = b & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > n)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool isBlank(QStringView line)
{
    for (const QChar c : line) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// Where the first line that is not blank and begins with key TAB starts in "\n" + text.
int firstLineOf(const QString &framed, const QString &key)
{
    const QString start = QLatin1Char('\n') + key + QLatin1Char('\t');
    for (int at = framed.indexOf(start); at >= 0; at = framed.indexOf(start, at + 1)) {
        const int end = framed.indexOf(QLatin1Char('\n'), at + 1);
        if (!isBlank(QStringView(framed).mid(at + 1, end < 0 ? -1 : end - at - 1)))
            return at;
    }
    return -1;
}

void checkTable(const PatchList &table, const QString &text)
{
    QSet<QString> keys;
    int lastFirstLine = -1;
    const QString framed = QLatin1Char('\n') + text;
    for (const PatchList::Entry &entry : table.entries()) {
        const QString &key = entry.first;
        const QString &value = entry.second;
        FUZZ_CHECK(!keys.contains(key));
        keys.insert(key);
        FUZZ_CHECK(!key.contains(QLatin1Char('\n')) && !key.contains(QLatin1Char('\t')));
        FUZZ_CHECK(!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\t')));
        FUZZ_CHECK(table.contains(key) && table.value(key) == value);
        // Every entry stands in the text as a line "key TAB value", and entries keep the order
        // of their keys' first lines.
        FUZZ_CHECK(framed.contains(QLatin1Char('\n') + key + QLatin1Char('\t') + value));
        const int firstLine = firstLineOf(framed, key);
        FUZZ_CHECK(firstLine > lastFirstLine);
        lastFirstLine = firstLine;
    }
    FUZZ_CHECK(table.size() == keys.size());
}

QString withoutLineEnds(QString value)
{
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
    return value;
}

void checkNameRules(const QString &name)
{
    for (const bool repair : { false, true }) {
        const clientFiles::CheckRules rules { Config::ePackExtension, Config::eIndexExtension,
            repair };
        if (clientFiles::isPassedOver(name, rules))
            continue;
        // What a name that is compared queues stays inside the working folder too.
        for (const QString &queued : clientFiles::queuedNamesFor(name, rules))
            FUZZ_CHECK(!listedNames::leadsOutOfWorkingFolder(queued));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<QString> text = decodeUtf8Strictly(bytesOf(data, size));
    FUZZ_CHECK(text.has_value() == isStrictUtf8(data, size));
    if (!text)
        return 0;
    const PatchList table = parsePatchList(*text);
    checkTable(table, *text);
    // The bounded reading gives the same table up to its bound and refuses one entry more.
    const std::optional<PatchList> bounded = parsePatchList(*text, table.size());
    FUZZ_CHECK(bounded && bounded->entries() == table.entries());
    if (!table.isEmpty())
        FUZZ_CHECK(!parsePatchList(*text, table.size() - 1));

    static PatcherCommunication comm;
    static Patcher patcher(&comm, RunSettings::builtIn());
    patcher.patchList() = table;
    for (const QString &key : mirrorFormat::controlKeys()) {
        const std::optional<QString> raw = table.value(key);
        const std::optional<QString> taken = patcher.getRemove(key);
        if (!raw || raw->isEmpty()) {
            FUZZ_CHECK(!taken);
            FUZZ_CHECK(patcher.patchList()->contains(key) == raw.has_value());
        } else {
            FUZZ_CHECK(taken && *taken == withoutLineEnds(*raw));
            FUZZ_CHECK(!patcher.patchList()->contains(key));
        }
        if (key == mirrorFormat::kVersionKey && taken) {
            bool numeric = false;
            (void)taken->trimmed().toInt(&numeric, 10); // as the run reads it
        }
    }
    // What is left keeps its order and its values.
    const PatchList &left = *patcher.patchList();
    int position = 0;
    for (const PatchList::Entry &entry : left.entries()) {
        FUZZ_CHECK(table.value(entry.first) == entry.second);
        while (position < table.size() && table.entries()[size_t(position)].first != entry.first)
            ++position;
        FUZZ_CHECK(position < table.size());
        ++position;
        checkNameRules(entry.first);
        (void)clientFiles::cleanFileVersion(entry.second);
    }
    return 0;
}
