#include "gui/dialogs.h"

#include <QMessageBox>

namespace {

class StandardMessageBoxes : public MessageBoxes {
public:
    bool askYesNo(QWidget *parent, const QString &title, const QString &richText) override
    {
        QMessageBox box(
            QMessageBox::Question, title, richText, QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::RichText);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    void showCritical(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
        box.exec();
    }
};

StandardMessageBoxes standardBoxes;
MessageBoxes *installedBoxes = nullptr;

} // namespace

MessageBoxes &messageBoxes()
{
    return installedBoxes ? *installedBoxes : standardBoxes;
}

void installMessageBoxes(MessageBoxes *boxes)
{
    installedBoxes = boxes;
}
