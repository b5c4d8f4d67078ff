#pragma once

#include "engine/base/log.h"
#include "engine/run/runSettings.h"

// The command line's "clean": removes a left-over self-update (newpatch.exe and newpatch.bat,
// when they are regular files; a folder of either name is left alone) and the self-update's
// own temporary and compressed files. It first waits, without a time limit, for a patch run
// of another launcher in this folder to end, as a second run does, and writes the same INFO
// record while it waits, so that it never deletes the files of a running update. It has no
// patch list, so the temporary files of listed client files are left to the next run's sweep.
// Raises a Failure when a file cannot be deleted or the run lock cannot be taken. The records
// carry operation as their operation field. The run lock and the self-update's files are those
// that settings name.
void cleanSelfUpdate(Logger &log, const char *operation, const RunSettings &settings);
