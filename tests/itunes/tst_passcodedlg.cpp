/*
 * Tests PasscodeDlg, which asks for the password of an encrypted backup and unlocks the manifest's
 * keybag with it. initTestCase writes two fixtures once, an ordinary encrypted one and one with a
 * keybag the dialog must refuse, and each test opens its own BackupManifest on one of them. Tests
 * that unlock load Manifest.plist or fill in the keybag before pressing OK, then compare boxes,
 * result, visibility and keys. The log stays on for the whole run, and cleanupTestCase searches it
 * for passwords.
 */
#include "backupfixture.h"
#include "backupmanifest.h"
#include "log.h"
#include "messagebox.h"
#include "messageboxrecorder.h"
#include "plistlibrary.h"
#include "passcodedlg.h"
#include "translation.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Letters outside ASCII make the test fail if the password is converted with the wrong encoding
// before keys are derived from it.
const QString kPassword = QString::fromUtf8("Zürich-Пароль-42");
const QString kWrong = QString::fromUtf8("Wrong-Zürich-41");

} // namespace

class TestPasscodeDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void form();
    void presses_data();
    void presses();
    void execAnswers();
    void unsupportedBackup();
    void keybagWithoutPasswordClasses();

private:
    void press(PasscodeDlg &dlg, const QString &text);
    QLineEdit *field(PasscodeDlg &dlg) { return dlg.findChild<QLineEdit *>("txtPasscode"); }

    QTemporaryDir m_dir;
    QByteArray m_keybag;
    QByteArray m_dpslKeybag;
    // The handler that was active before initTestCase, kept so that cleanupTestCase can put it
    // back.
    QtMessageHandler m_testHandler = nullptr;
};

void TestPasscodeDlg::initTestCase()
{
    QVERIFY(installTranslation());
    QVERIFY(loadPlistLibrary());
    // Passing nullptr selects Qt's default handler and returns the one in use until now.
    m_testHandler = qInstallMessageHandler(nullptr);
    initLog(m_dir.filePath("qlogs"), 10);
    // A known line for cleanupTestCase to look for. Without it, an empty log would pass the
    // password checks.
    qWarning("passcode dialog test started");

    BackupFixtureOptions options;
    options.password = kPassword;
    QVERIFY(writeBackupFixture(m_dir.filePath("enc"),
        { BackupFixtureEntry::file("HomeDomain", "a", "b") }, options, &m_keybag));
    // The password in options is still set, so both fixtures share kPassword.
    options.dpslKeybag = true;
    QVERIFY(writeBackupFixture(m_dir.filePath("dpsl"),
        { BackupFixtureEntry::file("HomeDomain", "a", "b") }, options, &m_dpslKeybag));
}

void TestPasscodeDlg::cleanupTestCase()
{
    qInstallMessageHandler(m_testHandler);
    // The log works, and no password ever reached it.
    QByteArray log;
    QDirIterator it(m_dir.filePath("qlogs"), QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        log += f.readAll();
    }
    QVERIFY(log.contains("passcode dialog test started"));
    QVERIFY(!log.contains(kPassword.toUtf8()));
    QVERIFY(!log.contains(kWrong.toUtf8()));
    // This part occurs in both passwords, so a shortened copy of either would be found too.
    QVERIFY(!log.contains("Zürich"));
}

void TestPasscodeDlg::press(PasscodeDlg &dlg, const QString &text)
{
    field(dlg)->setText(text);
    // The dialog answers the press itself, not the release.
    QTest::mousePress(dlg.findChild<QPushButton *>("btnOK"), Qt::LeftButton);
}

void TestPasscodeDlg::form()
{
    // Manifest.plist is not loaded here; the form has to be complete without it.
    BackupManifest m(m_dir.filePath("enc"));
    PasscodeDlg dlg(&m);
    QCOMPARE(dlg.objectName(), QString("PasscodeDlg"));
    // Qt::Dialog is 0x3 and Qt::FramelessWindowHint is 0x800, so this is a dialog without a window
    // frame.
    QCOMPARE(int(dlg.windowFlags()), 0x803);
    QVERIFY(dlg.styleSheet().contains("#PasscodeDlg"));
    QCOMPARE(dlg.styleSheet(), styleSheet());
    QCOMPARE(dlg.size(), QSize(338, 147));
    QCOMPARE(dlg.findChild<QLabel *>("lbTitle2")->text(),
        QString("This iTunes Backup is encrypted. Please enter password:"));
    QCOMPARE(field(dlg)->placeholderText(), QString("Enter password"));
    QCOMPARE(field(dlg)->echoMode(), QLineEdit::Password);
    QCOMPARE(dlg.findChild<QPushButton *>("btnOK")->text(), QString("OK"));
    QCOMPARE(dlg.findChild<QPushButton *>("btnCancel")->text(), QString("Cancel"));
}

void TestPasscodeDlg::presses_data()
{
    QTest::addColumn<QStringList>("entered");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("fieldAfter");
    QTest::newRow("empty") << QStringList { "" } << QStringList { "Password is required." } << false
                           << "";
    QTest::newRow("wrong") << QStringList { kWrong } << QStringList { "Invalid password." } << false
                           << "";
    // The null QString stands for a press without typing, unlike "", which is put into the field.
    // The second warning proves that the wrong password was cleared from it.
    QTest::newRow("wrong-then-press-again")
        << QStringList { kWrong, QString() }
        << QStringList { "Invalid password.", "Password is required." } << false << "";
    QTest::newRow("right") << QStringList { kPassword } << QStringList {} << true << "";
    QTest::newRow("wrong-then-right")
        << QStringList { kWrong, kPassword } << QStringList { "Invalid password." } << true << "";
}

void TestPasscodeDlg::presses()
{
    QFETCH(QStringList, entered);
    QFETCH(QStringList, warnings);
    QFETCH(bool, accepted);
    QFETCH(QString, fieldAfter);
    BackupManifest m(m_dir.filePath("enc"));
    // Has to come before the press, because the dialog unlocks with the keybag read from this
    // file.
    m.loadManifestPlistThrow();
    QVERIFY(m.info.IsEncrypted);
    PasscodeDlg dlg(&m);
    dlg.show();
    MessageBoxRecorder boxes;
    for (const QString &text : entered) {
        // After a wrong password the field is empty, so pressing again sends nothing new.
        if (!text.isNull())
            field(dlg)->setText(text);
        QTest::mousePress(dlg.findChild<QPushButton *>("btnOK"), Qt::LeftButton);
    }
    QStringList shown;
    for (const MessageBoxCall &call : boxes.calls()) {
        QCOMPARE(call.icon, int(QMessageBox::Warning));
        shown << call.text;
    }
    QCOMPARE(shown, warnings);
    QCOMPARE(dlg.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    // Needed beside the result, since Rejected is also the starting value: a dialog that refused a
    // password must stay open for another try.
    QCOMPARE(dlg.isVisible(), !accepted);
    QCOMPARE(field(dlg)->text(), fieldAfter);
    // The class keys are there exactly when the dialog accepted.
    QCOMPARE(m.keybag.classes.value(1).contains("KEY"), accepted);
    // True for the "empty" row alone, as the other rows type something.
    if (entered == QStringList { "" })
        QVERIFY(m.keybag.classes.isEmpty()); // unlock was never called
}

void TestPasscodeDlg::execAnswers()
{
    BackupManifest m(m_dir.filePath("enc"));
    m.loadManifestPlistThrow();
    QVERIFY(m.info.IsEncrypted);
    MessageBoxRecorder boxes;
    {
        PasscodeDlg dlg(&m);
        // Queued before exec and run once its event loop turns; exec blocks, so a press placed
        // after it would come too late. With &dlg as context the call is dropped if the dialog is
        // gone.
        QTimer::singleShot(0, &dlg, [&] { press(dlg, kPassword); });
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
    }
    {
        PasscodeDlg dlg(&m);
        QTimer::singleShot(0, &dlg, [&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    }
    {
        PasscodeDlg dlg(&m);
        QTimer::singleShot(0, &dlg, [&] {
            // The right password is in the field, yet Cancel must still answer Rejected.
            field(dlg)->setText(kPassword);
            QTest::mousePress(dlg.findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
        });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    }
    // Covers all three blocks: neither success nor leaving the dialog shows a message.
    QVERIFY(boxes.calls().isEmpty());
}

void TestPasscodeDlg::unsupportedBackup()
{
    BackupManifest m(m_dir.filePath("dpsl"));
    m.loadManifestPlistThrow();
    // Shows that the keybag arrived unchanged, so the refusal below comes from its format and not
    // from a bad read.
    QCOMPARE(m.info.BackupKeyBag, m_dpslKeybag);
    PasscodeDlg dlg(&m);
    dlg.show();
    MessageBoxRecorder boxes;
    press(dlg, kPassword); // even the right password cannot open it
    QCOMPARE(boxes.calls().size(), 1);
    QVERIFY2(boxes.calls()[0].text.contains("format is not supported"),
        qPrintable(boxes.calls()[0].text));
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    // Unlike after a wrong password, the dialog closes, because another try could not succeed.
    QVERIFY(!dlg.isVisible());
}

void TestPasscodeDlg::keybagWithoutPasswordClasses()
{
    BackupManifest m(m_dir.filePath("enc"));
    // Filled in by hand in place of loading Manifest.plist, which would bring in the fixture's
    // working keybag.
    m.info.IsEncrypted = true;
    m.info.BackupKeyBag = QByteArray();
    PasscodeDlg dlg(&m);
    dlg.show();
    MessageBoxRecorder boxes;
    press(dlg, "anything"); // an empty keybag opens nothing, whatever the password
    QCOMPARE(boxes.calls().size(), 1);
    QVERIFY2(boxes.calls()[0].text.contains("keybag cannot be read"), qPrintable(boxes.calls()[0].text));
    // Asserts just that the dialog did not accept; whether it stays open is left untested.
    QVERIFY(dlg.result() != int(QDialog::Accepted));
}

QTEST_MAIN(TestPasscodeDlg)
#include "tst_passcodedlg.moc"
