#pragma once

#include "engine/run/runSettings.h"

#include <QString>
#include <QStringList>

// The settings of a worker that a test makes: the built-in ones, with the patch lists at
// listUrls (loopback mirrors; none when empty) and time limits short enough for a stalling
// mirror. A test changes the fields of its own copy.
RunSettings loopbackSettings(const QStringList &listUrls = {});
