#pragma once

#include "winmovable.h"

#include <QDialog>
#include <QString>
#include <QStringList>

namespace Ui {
class LocalDbSelForm;
}

// The small frameless dialog in which the user picks an existing local database or types
// the name of a new one (the target of a backup). Built on the stack, run once with
// selectName() and destroyed.
class LocalDbSelForm : public QDialog
{
    Q_OBJECT

public:
    // names: the existing local databases offered after an empty first entry; text, when not
    // empty, is proposed in the edit field.
    LocalDbSelForm(const QStringList &names, const QString &text, QWidget *parent = nullptr);
    ~LocalDbSelForm() override;

    // Runs the dialog. Returns the confirmed name as typed (surrounding blanks kept), or an
    // empty string when the dialog was cancelled.
    QString selectName();

    // Whether name can name a local database folder: not blank, none of \ / : * ? " < > |
    // nor line feed, carriage return or tab, and not made of dots only ("." or "..").
    static bool isBlankName(const QString &name);
    static bool isValidName(const QString &name);

    QString name; // the name last confirmed, as typed

public slots:
    // Accepts a valid name; otherwise shows the matching warning and keeps the dialog open.
    void onBtnOkPress();

private:
    Ui::LocalDbSelForm *ui;
    WinMovable mover;
};
