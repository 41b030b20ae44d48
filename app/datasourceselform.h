#pragma once

#include "winmovable.h"

#include <QDialog>
#include <QList>
#include <QString>

namespace Ui {
class DataSourceSelForm;
}

// One choice offered by DataSourceSelForm: an icon (resource path), the text shown and an
// opaque pointer handed back to the caller when the choice is taken (never dereferenced).
struct _DataSourceItem
{
    _DataSourceItem(QString iconPath, QString name, void *data);

    QString iconPath;
    QString name;
    void *data;
};

// The small frameless dialog in which the user picks one of several devices (the target of
// a transfer). Built on the stack by its caller, run once with selectItem() and destroyed.
class DataSourceSelForm : public QDialog
{
    Q_OBJECT

public:
    explicit DataSourceSelForm(QWidget *parent = nullptr);
    ~DataSourceSelForm() override;

    // Shows label above the items and runs the dialog. With exactly one item it starts
    // chosen; with more, nothing is chosen until the user picks one. Returns the data of the
    // chosen item, or null when the dialog was cancelled.
    void *selectItem(const QString &label, const QList<_DataSourceItem> &items);

public slots:
    // Accepts when an item is chosen; otherwise warns and keeps the dialog open.
    void onBtnOkPressed();

private:
    Ui::DataSourceSelForm *ui;
    WinMovable mover;
};
