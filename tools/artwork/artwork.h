#pragma once

#include <QImage>

// Every picture of the launcher's skin, drawn from scratch. Sizes match the
// controls that show them, so the style sheet never has to scale.
namespace artwork {

enum class ButtonState { Normal, Hover, Pressed };

// Device pixels per logical pixel of the pictures drawn from now on: 2 for the "@2x" files
// that a scaled screen shows. The sizes below are logical.
void setPixelRatio(int ratio);

QImage background(); // 1024x576, behind everything
QImage overlay(); // 1024x576, vignette and embers over the background
QImage strip(bool bottom); // 1024x46, the ornamental bands at the top and bottom
QImage logo(ButtonState state); // 420x201
QImage panel(); // 700x260, the status panel
QImage startButton(ButtonState state); // 300x68
QImage gearButton(ButtonState state); // 32x32
QImage wrenchButton(ButtonState state); // 32x32
QImage comboArrow(bool highlighted); // 10x6
QImage emblem(int size); // square window icon

// 24x16 badges for the language picker.
QImage flagEnglish();
QImage flagItalian();
QImage flagRomanian();
QImage flagTurkish();

} // namespace artwork
