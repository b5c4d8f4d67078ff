#pragma once

#include "engine/base/outcome.h"

#include <QFile>
#include <QString>

// A file that is written beside its target under a temporary name (the target's name with
// ".vantor-part", clientFolder::kPartSuffix, appended) and moved over the target only once it is
// complete, so that a failed or interrupted write leaves the previous target as it was and no
// temporary file behind. A
// ".vantor-part" file that a killed process left behind is replaced.
//
// The move replaces the target at once, without syncing the data to disk first: a patched
// file that a power cut damages fails its CRC-32 check on the next run and is fetched again,
// and syncing would cost far more than the fetch itself on large files and many small ones.
class ReplacingFile {
public:
    explicit ReplacingFile(const QString &targetPath);
    ~ReplacingFile(); // cancels unless committed
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // Each fails with the system's reason.
    Outcome open();
    Outcome write(const char *data, qint64 size);
    // Closes the temporary file and moves it over the target.
    Outcome commit();
    // Removes the temporary file, also after a failed commit; the target is not touched.
    void cancel();

    QString targetPath() const { return target_; }
    // After a failed commit: another program holds the target (platform::replaceFile), a
    // local failure that another fetch would not mend.
    bool targetHeld() const { return targetHeld_; }

private:
    QString target_;
    QFile temporary_; // the target's name with ".vantor-part" appended
    bool created_ = false; // the temporary file exists on disk (open or closed)
    bool committed_ = false;
    bool targetHeld_ = false;
};
