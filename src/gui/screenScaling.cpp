#include "gui/screenScaling.h"

#include <QCoreApplication>
#include <QGuiApplication>

void prepareScreenScaling()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // The screen's own factor, unrounded: rounding 125 % down to 1 would leave point-sized
    // fonts 25 % larger than the fixed controls that hold them, and 150 % up to 2 would push
    // the window off a small screen.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
