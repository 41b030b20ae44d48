#pragma once

#include "winmovable.h"

#include <QDialog>

namespace Ui {
class AboutUsForm;
}

// The about box: the application picture, "<product title> v<version>", the maker's notice
// line with the current year and a link to the maker's home page (both settings). Built on
// the stack with the main window as parent, run modally and destroyed.
class AboutUsForm : public QDialog
{
    Q_OBJECT

public:
    explicit AboutUsForm(QWidget *parent = nullptr);
    ~AboutUsForm() override;

private:
    Ui::AboutUsForm *ui;
    WinMovable mover;
};
