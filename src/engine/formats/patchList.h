#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The patch list as the worker holds it: an ordered table from key to raw value. Entries keep
// the place where their key first appeared; a repeated key replaces the value in that place.
class PatchList {
public:
    using Entry = std::pair<QString, QString>;

    void insertOrReplace(const QString &key, const QString &value);
    std::optional<QString> value(const QString &key) const;
    bool contains(const QString &key) const { return index_.contains(key); }
    bool remove(const QString &key); // false when the key was not there

    // In table order.
    const std::vector<Entry> &entries() const { return entries_; }
    int size() const { return static_cast<int>(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
    QHash<QString, int> index_; // key -> position in entries_
};

// Reads a patch list text: lines split at every "\n" (a CR before it stays in the line), lines
// that are empty or only white space skipped, the rest split at every TAB; lines without a TAB
// skipped; field 1 is the key, field 2 the raw value, later fields are ignored.
PatchList parsePatchList(const QString &text);
// The same, nullopt when the table would hold more than maxEntries entries (reading stops there).
std::optional<PatchList> parsePatchList(const QString &text, int maxEntries);

// Strict UTF-8: nullopt for any invalid, overlong, surrogate or truncated sequence. A byte-order
// mark is kept as the text's first character.
std::optional<QString> decodeUtf8Strictly(const QByteArray &bytes);
