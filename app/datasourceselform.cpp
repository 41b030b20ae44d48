#include "datasourceselform.h"

#include "messagebox.h"
#include "ui_datasourceselform.h"

#include <QIcon>

_DataSourceItem::_DataSourceItem(QString iconPath, QString name, void *data)
    : iconPath(std::move(iconPath))
    , name(std::move(name))
    , data(data)
{
}

DataSourceSelForm::DataSourceSelForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DataSourceSelForm)
    , mover(this)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(::styleSheet()); // the application style sheet, not the widget's own
    ui->lbSelDevice->setText(tr("IDS_TITLE_SELECT_ONE_DEVICE_TO_TRANSFER"));
    connect(ui->btnOK, &QPushButton::pressed, this, &DataSourceSelForm::onBtnOkPressed);
}

DataSourceSelForm::~DataSourceSelForm()
{
    delete ui;
}

void *DataSourceSelForm::selectItem(const QString &label, const QList<_DataSourceItem> &items)
{
    ui->lbSelDevice->setText(label);
    for (const _DataSourceItem &item : items) {
        ui->cbDevice->addItem(QIcon(item.iconPath), item.name,
            QVariant::fromValue(quint64(reinterpret_cast<quintptr>(item.data))));
    }
    ui->cbDevice->setCurrentIndex(items.size() > 1 ? -1 : 0);
    if (exec() != QDialog::Accepted)
        return nullptr;
    const int index = ui->cbDevice->currentIndex();
    if (index < 0)
        return nullptr;
    return reinterpret_cast<void *>(quintptr(ui->cbDevice->itemData(index).toULongLong()));
}

void DataSourceSelForm::onBtnOkPressed()
{
    if (ui->cbDevice->currentIndex() == -1) {
        showWarning(tr("IDS_PLEASE_SELECT_ONE_DATASOURCE"));
        return;
    }
    accept();
}
