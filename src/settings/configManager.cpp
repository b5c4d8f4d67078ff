#include "settings/configManager.h"

#include "engine/base/failure.h"
#include "engine/base/outcome.h"
#include "engine/formats/mirrorFormat.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QTextCodec>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

const QString CONFIG_PATH = mirrorFormat::kClientSettingsFile;

std::vector<ConfigEntry> configData;

const QStringList languages = { QStringLiteral("English"), QStringLiteral("Italian"),
    QStringLiteral("Limba română"), QStringLiteral("Türkçe") };
const QStringList languageIcons
    = { QStringLiteral("resources/lang/en.png"), QStringLiteral("resources/lang/it.png"),
          QStringLiteral("resources/lang/ro.png"), QStringLiteral("resources/lang/tr.png") };

namespace {

// The file is shared with the game client, so what the launcher could not
// read must not be lost when it writes the file back.
struct UnreadPart {
    // The lines from the one that ended the reading on, as they stood in the
    // file (line ends included); written back after the entries.
    QList<QByteArray> tail;
    // Keys given a new value since the reading: their lines in the tail are
    // out of date and are left out, so the new value is the only one.
    QSet<QString> keysSet;
    // The file exists but could not be read at all: writing it would replace
    // content the launcher never saw.
    bool fileUnreadable = false;
};

UnreadPart unreadPart;

QTextCodec *ansiCodec()
{
    // The locale codec is the system's ANSI code page on Windows.
    return QTextCodec::codecForLocale();
}

// Lines end at LF, CR LF or CR; each raw line keeps its line end.
QList<QByteArray> splitRawLines(const QByteArray &content)
{
    QList<QByteArray> lines;
    int start = 0;
    const int size = content.size();
    for (int i = 0; i < size; ++i) {
        const char c = content.at(i);
        if (c != '\n' && c != '\r')
            continue;
        if (c == '\r' && i + 1 < size && content.at(i + 1) == '\n')
            ++i;
        lines << content.mid(start, i + 1 - start);
        start = i + 1;
    }
    if (start < size)
        lines << content.mid(start);
    return lines;
}

QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Parts are separated by runs of blanks and tabs.
QStringList splitParts(const QString &line)
{
    QStringList parts;
    QString part;
    for (const QChar c : line) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (!part.isEmpty())
                parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.isEmpty())
        parts << part;
    return parts;
}

QString keyOfRawLine(const QByteArray &rawLine)
{
    const QStringList parts = splitParts(ansiCodec()->toUnicode(withoutLineEnd(rawLine)));
    return parts.isEmpty() ? QString() : parts.first();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isWholeNumberText(const std::string &text)
{
    size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            return false;
    }
    return true;
}

bool equalsIgnoringCase(const std::string &text, const char *word)
{
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= text.size())
            return false;
        const char c = text[i];
        const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        if (lower != word[i])
            return false;
    }
    return i == text.size();
}

bool isSpecialWord(const std::string &unsignedText)
{
    return equalsIgnoringCase(unsignedText, "inf") || equalsIgnoringCase(unsignedText, "infinity")
        || equalsIgnoringCase(unsignedText, "nan");
}

// Digits with a point or an exponent or both: "1.5", ".5", "1.", "2e3", "1.5E-3".
bool isDecimalText(const std::string &unsignedText)
{
    const std::string &t = unsignedText;
    size_t i = 0;
    size_t digits = 0;
    while (i < t.size() && isDigit(t[i]))
        ++i, ++digits;
    bool point = false;
    if (i < t.size() && t[i] == '.') {
        point = true;
        ++i;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    bool exponent = false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t exponentDigits = 0;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    return i == t.size() && (point || exponent);
}

// Power of ten of the first significant digit of a valid decimal text with a
// non-zero digit; the exponent saturates instead of overflowing.
long long decimalExponent(const std::string &unsignedText)
{
    const size_t e = unsignedText.find_first_of("eE");
    const std::string mantissa = unsignedText.substr(0, e);
    long long exponent = 0;
    if (e != std::string::npos) {
        size_t i = e + 1;
        const bool negative = unsignedText[i] == '-';
        if (unsignedText[i] == '+' || unsignedText[i] == '-')
            ++i;
        for (; i < unsignedText.size() && exponent < 1000000000LL; ++i)
            exponent = exponent * 10 + (unsignedText[i] - '0');
        if (negative)
            exponent = -exponent;
    }
    const size_t point = mantissa.find('.');
    const size_t integerDigits = point == std::string::npos ? mantissa.size() : point;
    const size_t firstSignificant = mantissa.find_first_of("123456789");
    const long long position = firstSignificant < integerDigits
        ? static_cast<long long>(integerDigits - firstSignificant) - 1
        : -static_cast<long long>(firstSignificant - integerDigits);
    return position + exponent;
}

Result<ConfigValue> parseDecimal(const std::string &unsignedText, bool negative)
{
    double value = 0.0;
    const char *first = unsignedText.data();
    const char *last = first + unsignedText.size();
    const std::from_chars_result result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: too large is infinity, too small zero.
        value = decimalExponent(unsignedText) > 0 ? HUGE_VAL : 0.0;
    } else if (result.ec != std::errc() || result.ptr != last) {
        return Outcome::failure(
            QStringLiteral("Not a number: %1").arg(QString::fromStdString(unsignedText)));
    }
    return ConfigValue(negative ? -value : value);
}

std::string toStdString(const QString &text)
{
    // Anything beyond ASCII makes the text no number; keep it unmistakable.
    std::string result;
    result.reserve(text.size());
    for (const QChar c : text)
        result += c.unicode() < 0x80 ? char(c.unicode()) : '\x7f';
    return result;
}

// The echo of the reading shows every value as a whole number, floating ones
// cut toward zero; infinity and not-a-number have no such form.
std::optional<std::string> wholeNumberEcho(const ConfigValue &value)
{
    if (const long long *whole = std::get_if<long long>(&value))
        return std::to_string(*whole);
    const double floating = std::trunc(std::get<double>(value));
    if (!std::isfinite(floating))
        return std::nullopt;
    if (floating == 0.0)
        return std::string("0");
    char buffer[400];
    const std::to_chars_result result
        = std::to_chars(buffer, buffer + sizeof buffer, floating, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

// num without the exception, for the reading, which ends on the first value that is none.
Result<ConfigValue> parseNumber(const QString &text)
{
    const std::string value = toStdString(text);
    if (isWholeNumberText(value)) {
        const char *first = value.data() + (value[0] == '+' ? 1 : 0);
        long long whole = 0;
        const std::from_chars_result result
            = std::from_chars(first, value.data() + value.size(), whole);
        if (result.ec != std::errc())
            return Outcome::failure(QStringLiteral("Whole number out of range: %1").arg(text));
        return ConfigValue(whole);
    }
    const bool negative = !value.empty() && value[0] == '-';
    const std::string unsignedText
        = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? value.substr(1) : value;
    if (isSpecialWord(unsignedText) || isDecimalText(unsignedText))
        return parseDecimal(unsignedText, negative);
    return Outcome::failure(QStringLiteral("Not a number: %1").arg(text));
}

void echo(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
}

void store(const QString &key, const ConfigValue &value)
{
    for (ConfigEntry &entry : configData) {
        if (entry.key == key) {
            entry.value = value;
            return;
        }
    }
    configData.push_back({ key, value });
}

// Reads the lines into configData; returns the index of the first line that
// was not read, or the number of lines when all were.
int readLines(const QList<QByteArray> &lines)
{
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList parts = splitParts(ansiCodec()->toUnicode(withoutLineEnd(lines[i])));
        if (parts.size() < 2) {
            echo("Wtf?");
            continue;
        }
        const Result<ConfigValue> parsed = parseNumber(parts[1]);
        if (!parsed.ok())
            return i;
        const ConfigValue &value = *parsed;
        store(parts[0], value);
        const std::optional<std::string> shown = wholeNumberEcho(value);
        if (!shown)
            return i + 1; // stored, but the reading ends here
        echo(("Read: " + parts[0].toLocal8Bit().toStdString() + " | " + *shown).c_str());
    }
    return lines.size();
}

void readFile()
{
    QFile file(CONFIG_PATH);
    if (!file.open(QIODevice::ReadOnly)) {
        unreadPart.fileUnreadable = file.exists();
        return;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        unreadPart.fileUnreadable = true;
        return;
    }
    file.close();
    const QList<QByteArray> lines = splitRawLines(content);
    unreadPart.tail = lines.mid(readLines(lines));
}

QByteArray fileContent()
{
    QByteArray content;
    for (const ConfigEntry &entry : configData) {
        content += ansiCodec()->fromUnicode(
            entry.key + QLatin1Char('\t') + formatConfigValue(entry.value));
        content += "\r\n";
    }
    for (const QByteArray &rawLine : unreadPart.tail) {
        if (!unreadPart.keysSet.contains(keyOfRawLine(rawLine)))
            content += rawLine;
    }
    return content;
}

// Python-like shortest form: plain from exponent -4 to 15, else exponent form.
QString formatFloating(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    char buffer[64];
    const std::to_chars_result result
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr); // "-1.25e+03"
    const size_t e = scientific.find('e');
    const int exponent = std::stoi(scientific.substr(e + 1));
    if (exponent < -4 || exponent > 15)
        return QString::fromStdString(scientific);

    const bool negative = scientific[0] == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i) {
        if (scientific[i] != '.')
            digits += scientific[i];
    }
    std::string plain;
    if (exponent < 0) {
        plain = "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else {
        const size_t integerDigits = size_t(exponent) + 1;
        if (digits.size() < integerDigits)
            digits.append(integerDigits - digits.size(), '0');
        const std::string fraction = digits.substr(integerDigits);
        plain = digits.substr(0, integerDigits) + "." + (fraction.empty() ? "0" : fraction);
    }
    return QString::fromStdString((negative ? "-" : "") + plain);
}

enum class ReplaceOutcome { Done, WriteFailed, CannotReplace };

// Writes the content beside the file and renames it over the file, so a
// failure part-way leaves the old content whole. A temporary file that cannot
// be made or renamed over the file leaves the way in place open; one that
// cannot be written (a full disk) does not, as writing in place would fail
// the same way.
ReplaceOutcome writeReplacing(const QByteArray &content, QString *error)
{
    QSaveFile file(CONFIG_PATH);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return ReplaceOutcome::CannotReplace;
    }
    // flush() makes a write error show here rather than in commit(), which
    // also fails when only the rename does.
    if (file.write(content) != content.size() || !file.flush()) {
        *error = file.errorString();
        file.cancelWriting();
        return ReplaceOutcome::WriteFailed;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return ReplaceOutcome::CannotReplace;
    }
    return ReplaceOutcome::Done;
}

// Overwrites the file itself with the content, keeping its previous bytes in
// memory: a write that fails part-way puts them back.
Outcome writeInPlace(const QByteArray &content)
{
    const bool existed = QFile::exists(CONFIG_PATH);
    QFile file(CONFIG_PATH);
    // No truncation, so the old bytes stay until replaced; unbuffered, so a
    // failed write leaves nothing pending that would block the way back.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return Outcome::failure(file.errorString());
    const QByteArray previous = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Outcome::failure(file.errorString());
    const auto writeWhole = [&file](const QByteArray &bytes) {
        return file.seek(0) && file.write(bytes) == bytes.size() && file.resize(bytes.size());
    };
    if (writeWhole(content))
        return Outcome::success();
    const QString error = file.errorString();
    file.unsetError();
    const bool restored = writeWhole(previous);
    file.close();
    if (!existed)
        QFile::remove(CONFIG_PATH);
    else if (!restored)
        return Outcome::failure(
            error + QStringLiteral("; the previous content could not be put back either"));
    return Outcome::failure(error);
}

} // namespace

ConfigValue num(const QString &text)
{
    const Result<ConfigValue> value = parseNumber(text);
    if (!value.ok())
        VANTOR_FAIL(value.reason());
    return *value;
}

QString formatConfigValue(const ConfigValue &value)
{
    if (const long long *whole = std::get_if<long long>(&value))
        return QString::number(*whole);
    return formatFloating(std::get<double>(value));
}

void ReadConfig()
{
    configData.clear();
    unreadPart = UnreadPart();
    try {
        readFile();
    } catch (...) {
        // The reading never fails towards its caller; what was stored stays.
    }
    std::fflush(stdout);
}

void SaveConfig()
{
    if (unreadPart.fileUnreadable)
        VANTOR_FAIL(
            QStringLiteral("%1 could not be read, so it is not rewritten").arg(CONFIG_PATH));
    const QByteArray content = fileContent();
    QString replaceError;
    switch (writeReplacing(content, &replaceError)) {
    case ReplaceOutcome::Done:
        return;
    case ReplaceOutcome::WriteFailed:
        VANTOR_FAIL(QStringLiteral("Unable to write %1: %2").arg(CONFIG_PATH, replaceError));
    case ReplaceOutcome::CannotReplace:
        break;
    }
    // The content could be written but not put in place (no right to create
    // files in the folder, or the game holds the file open without delete
    // sharing on Windows): the file itself may still be writable.
    const Outcome inPlace = writeInPlace(content);
    if (!inPlace.ok())
        VANTOR_FAIL(QStringLiteral("Unable to write %1: %2; in place: %3")
                        .arg(CONFIG_PATH, replaceError, inPlace.reason()));
}

ConfigValue Get(const QString &key, const ConfigValue &defaultValue)
{
    for (const ConfigEntry &entry : configData) {
        if (entry.key == key)
            return entry.value;
    }
    return defaultValue;
}

void Set(const QString &key, const ConfigValue &value)
{
    store(key, value);
    unreadPart.keysSet.insert(key);
    SaveConfig();
}
