/*
 * Asks for a database name in a modal dialog and hands back only one that passed the checks. The
 * constructor fills the combo box, the OK press tests the text and stores it in `name`, and
 * selectName() reads `name` after the dialog has closed accepted.
 */
#include "localdbselform.h"

#include "messagebox.h"
#include "ui_localdbselform.h"

#include <QRegularExpression>

LocalDbSelForm::LocalDbSelForm(const QStringList &names, const QString &text, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::LocalDbSelForm)
    , mover(this)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(::styleSheet()); // the application style sheet, not the widget's own
    connect(ui->btnOK, &QPushButton::pressed, this, &LocalDbSelForm::onBtnOkPress);

    ui->cbLocalDbNames->addItem(QString());
    for (const QString &n : names)
        ui->cbLocalDbNames->addItem(n);
    // The first entry added to an empty combo box becomes current; -1 undoes that. It comes before
    // the proposed text because a change of index rewrites the edit field.
    ui->cbLocalDbNames->setCurrentIndex(-1);
    if (!text.isEmpty())
        ui->cbLocalDbNames->setEditText(text);
}

LocalDbSelForm::~LocalDbSelForm()
{
    delete ui;
}

QString LocalDbSelForm::selectName()
{
    if (exec() == QDialog::Accepted && !name.isEmpty())
        return name;
    return QString();
}

bool LocalDbSelForm::isBlankName(const QString &name)
{
    return name.trimmed().isEmpty();
}

bool LocalDbSelForm::isValidName(const QString &name)
{
    // Not anchored, so one forbidden character anywhere rejects the name: "a:b" fails here, " .. "
    // fails on the second pattern, and ".old" passes both.
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\n\\r\\t]+"));
    static const QRegularExpression dotsOnly(QStringLiteral("^\\s*\\.+\\s*$"));
    if (isBlankName(name) || forbidden.match(name).hasMatch())
        return false;
    // A name of dots only would name the databases folder itself or its parent.
    return !dotsOnly.match(name).hasMatch();
}

void LocalDbSelForm::onBtnOkPress()
{
    const QString typed = ui->cbLocalDbNames->currentText();
    if (isBlankName(typed)) {
        showWarning(tr("IDS_PLEASE_SELECT_DATABASE_OR_INPUT_NEW_NAME"));
        return;
    }
    if (!isValidName(typed)) {
        showWarning(tr("IDS_INVALID_LOCALDB_NAME"));
        return;
    }
    name = typed;
    accept();
}
