#pragma once

#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

// The game client's settings file "zerith.cfg", as the launcher reads and
// writes it, and the table of the client's languages. Used from the window's
// thread only.

// A value of the settings file: a whole number or a floating-point number.
using ConfigValue = std::variant<long long, double>;

struct ConfigEntry {
    QString key;
    ConfigValue value;
};

extern const QString CONFIG_PATH; // "zerith.cfg"

// The entries read from the file, in the order their keys were first stored.
extern std::vector<ConfigEntry> configData;

// Display names and icon files of the languages; the index is LOCALE's value.
extern const QStringList languages;
extern const QStringList languageIcons;

// A whole number ("007", "+5", "-3"), else a decimal floating-point number
// ("1.5", ".5", "2e3", "inf", "nan"); throws Failure for anything else.
ConfigValue num(const QString &text);

// Fills configData from the file; never fails. Echoes each line on standard
// output. A line whose value is no number ends the reading; that line and the
// ones after it are kept as they stood and written back after the entries.
void ReadConfig();

// Rewrites the whole file from configData (key TAB value CR LF), through a
// temporary file renamed over it, or in place where that rename cannot be
// done (a read-only folder, a file held open by the game). Throws Failure when
// it cannot be written; the old file then stays whole.
void SaveConfig();

// The value stored under key, or defaultValue (which is not stored).
ConfigValue Get(const QString &key, const ConfigValue &defaultValue);

// Stores value under key (in place, or appended for a new key) and saves at
// once. A failed save throws Failure; the table keeps the new value.
void Set(const QString &key, const ConfigValue &value);

// The text a value is written as: whole numbers plain, floating values in the
// shortest form that reads back the same (1.0, 0.0001, 1e+16, inf, nan).
QString formatConfigValue(const ConfigValue &value);
