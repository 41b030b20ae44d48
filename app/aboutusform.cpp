#include "aboutusform.h"

#include "messagebox.h"
#include "settings.h"
#include "ui_aboutusform.h"
#include "version.h"

#include <QDate>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPixmap>

AboutUsForm::AboutUsForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AboutUsForm)
    , mover(this)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(::styleSheet()); // the application style sheet, not the widget's own

    ui->lbProduct->setText(
        QStringLiteral("%1 v%2").arg(productTitle(), QString::fromLatin1(kProductVersion)));

    auto *scene = new QGraphicsScene(this);
    const QPixmap picture(QStringLiteral(":main"));
    if (!picture.isNull())
        scene->addPixmap(picture.scaledToHeight(64, Qt::SmoothTransformation));
    ui->picApp->setScene(scene);

    const QString home = Settings::homePage();
    ui->lbHomePage->setOpenExternalLinks(true);
    if (!home.isEmpty()) {
        ui->lbHomePage->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                    .arg(home.toHtmlEscaped(), home.toHtmlEscaped()));
    }
    ui->lbCopyRight->setText(
        Settings::copyrightNotice().arg(QDate::currentDate().year()));
}

AboutUsForm::~AboutUsForm()
{
    delete ui;
}
