// The client settings file, which the game client and other programs write: the bytes as
// zerith.cfg -> ReadConfig -> SaveConfig -> ReadConfig must give the same table (see
// readableAfterSave), and a second save the same file, with no temporary left behind. And num on
// the bytes as one value text: whatever it accepts must be written in a form that reads back as the
// same number of the same kind.
#include "fuzzSupport.h"

#include "engine/base/failure.h"
#include "settings/configManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool sameValue(const ConfigValue &a, const ConfigValue &b)
{
    if (a.index() != b.index())
        return false;
    if (const long long *whole = std::get_if<long long>(&a))
        return *whole == std::get<long long>(b);
    const double x = std::get<double>(a);
    const double y = std::get<double>(b);
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) && std::isnan(y);
    return std::memcmp(&x, &y, sizeof x) == 0; // -0.0 stays -0.0
}

bool sameTable(const std::vector<ConfigEntry> &a, const std::vector<ConfigEntry> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || !sameValue(a[i].value, b[i].value))
            return false;
    }
    return true;
}

bool isFinite(const ConfigValue &value)
{
    return std::holds_alternative<long long>(value) || std::isfinite(std::get<double>(value));
}

// The reading ends after an entry whose value has no whole-number echo (inf, nan). A key that
// is first stored before such an entry and given that value by a later line moves the end of
// the reading forward: the entries after it are then read no more, but their lines stay in the
// file. So the table read back is the first one up to its first such entry.
std::vector<ConfigEntry> readableAfterSave(std::vector<ConfigEntry> table)
{
    const auto nonFinite = std::find_if(table.begin(), table.end(),
        [](const ConfigEntry &entry) { return !isFinite(entry.value); });
    if (nonFinite != table.end())
        table.erase(nonFinite + 1, table.end());
    return table;
}

void checkFileRoundTrip(const QByteArray &content)
{
    writeFile(CONFIG_PATH, content);
    ReadConfig();
    const std::vector<ConfigEntry> first = configData;
    SaveConfig();
    const QByteArray saved = readFile(CONFIG_PATH);
    ReadConfig();
    FUZZ_CHECK(sameTable(readableAfterSave(first), configData));
    SaveConfig();
    FUZZ_CHECK(readFile(CONFIG_PATH) == saved);
    // Nothing but the file itself: a save leaves no temporary behind.
    FUZZ_CHECK(folderEntries() == QStringList { CONFIG_PATH });
}

void checkNumber(const QString &text)
{
    ConfigValue value;
    try {
        value = num(text);
    } catch (const Failure &) {
        return; // no number: the reading ends at such a line
    }
    const QString written = formatConfigValue(value);
    ConfigValue reread;
    try {
        reread = num(written);
    } catch (const Failure &) {
        FUZZ_CHECK(!"a written value does not read back");
    }
    FUZZ_CHECK(sameValue(value, reread));
    FUZZ_CHECK(formatConfigValue(reread) == written);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    enterScratchFolder();
    // The reading echoes every line; the echo is not what is checked here.
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = bytesOf(data, size);
    checkFileRoundTrip(bytes);
    checkNumber(QString::fromLatin1(bytes));
    return 0;
}
