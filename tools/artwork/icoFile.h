#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

// Packs square images of up to 256 pixels into one Windows icon file. Qt's
// own ico writer stores a single image; a window icon needs several sizes so
// that the title bar, the task bar and Explorer each get a crisp one.
// Images of 256 pixels are stored as PNG (as Windows expects for that size),
// smaller ones as 32-bit DIBs with an AND mask, which every reader accepts.
QByteArray icoFileData(const QList<QImage> &images);
