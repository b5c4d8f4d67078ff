// Draws the launcher's skin into a resources folder:
//   vantor-artwork RESOURCES_DIR
// writes img/*.png, lang/*.png and zerith.ico there, each picture also drawn
// at twice the resolution as NAME@2x.png, which Qt shows on screens scaled
// above 100 %. style.css is written by hand and refers to the pictures by the
// plain names.

#include "artwork.h"
#include "icoFile.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

using artwork::ButtonState;

struct Picture {
    const char *path;
    std::function<QImage()> draw;
};

std::vector<Picture> pictures()
{
    const ButtonState normal = ButtonState::Normal, hover = ButtonState::Hover,
                      pressed = ButtonState::Pressed;
    return {
        { "img/background.png", artwork::background },
        { "img/overlay.png", artwork::overlay },
        { "img/strip_top.png", [] { return artwork::strip(false); } },
        { "img/strip_bottom.png", [] { return artwork::strip(true); } },
        { "img/logo.png", [=] { return artwork::logo(normal); } },
        { "img/logo_hover.png", [=] { return artwork::logo(hover); } },
        { "img/panel.png", artwork::panel },
        { "img/start.png", [=] { return artwork::startButton(normal); } },
        { "img/start_hover.png", [=] { return artwork::startButton(hover); } },
        { "img/start_pressed.png", [=] { return artwork::startButton(pressed); } },
        { "img/settings.png", [=] { return artwork::gearButton(normal); } },
        { "img/settings_hover.png", [=] { return artwork::gearButton(hover); } },
        { "img/settings_pressed.png", [=] { return artwork::gearButton(pressed); } },
        { "img/repair.png", [=] { return artwork::wrenchButton(normal); } },
        { "img/repair_hover.png", [=] { return artwork::wrenchButton(hover); } },
        { "img/repair_pressed.png", [=] { return artwork::wrenchButton(pressed); } },
        { "img/arrow.png", [] { return artwork::comboArrow(false); } },
        { "img/arrow_hover.png", [] { return artwork::comboArrow(true); } },
        { "lang/en.png", artwork::flagEnglish },
        { "lang/it.png", artwork::flagItalian },
        { "lang/ro.png", artwork::flagRomanian },
        { "lang/tr.png", artwork::flagTurkish },
    };
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

bool writeIcon(const QDir &out)
{
    QList<QImage> sizes;
    for (int size : { 16, 24, 32, 48, 256 })
        sizes << artwork::emblem(size);
    return writeFile(out.filePath(QStringLiteral("zerith.ico")), icoFileData(sizes));
}

} // namespace

int main(int argc, char **argv)
{
    // Drawing needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantor-artwork RESOURCES_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("img")) || !out.mkpath(QStringLiteral("lang"))) {
        std::fprintf(stderr, "cannot create folders under %s\n", argv[1]);
        return 1;
    }
    for (const int ratio : { 1, 2 }) {
        artwork::setPixelRatio(ratio);
        for (const Picture &picture : pictures()) {
            QString path = out.filePath(QString::fromLatin1(picture.path));
            if (ratio > 1)
                path.insert(path.size() - 4, QStringLiteral("@%1x").arg(ratio));
            if (!picture.draw().save(path, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    artwork::setPixelRatio(1);
    if (!writeIcon(out)) {
        std::fprintf(stderr, "cannot write the window icon\n");
        return 1;
    }
    return 0;
}
