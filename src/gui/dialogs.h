#pragma once

#include <QString>

class QWidget;

// The window's message boxes, behind one seam so that tests can answer them.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;

    // A question with Yes and No, No the default; the text is rich text.
    // True only when the answer is Yes (No, Escape and closing give false).
    virtual bool askYesNo(QWidget *parent, const QString &title, const QString &richText) = 0;

    // A critical box with one OK button; the answer is not used.
    virtual void showCritical(QWidget *parent, const QString &title, const QString &text) = 0;
};

// The boxes the window uses: QMessageBox ones unless others are installed.
MessageBoxes &messageBoxes();

// Installs other boxes (not owned); nullptr brings the QMessageBox ones back.
void installMessageBoxes(MessageBoxes *boxes);
