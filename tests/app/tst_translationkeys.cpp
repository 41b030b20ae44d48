/*
 * Reads the program's sources as text, line by line, and uses regular expressions to find the keys
 * and the context each is asked in. Each pair is then looked up in the installed translation.
 * Misses are gathered with file and line and reported together at the end, so one run shows them
 * all.
 */
#include "testenv.h"
#include "translation.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

// Every IDS_ key that the program's sources pass to tr() or translate() has its English text in
// the built-in translation, in the context it is asked in, so that no user ever sees a key.
class TestTranslationKeys : public QObject
{
    Q_OBJECT

private slots:
    void everyKeyIsTranslated();
};

void TestTranslationKeys::everyKeyIsTranslated()
{
    QVERIFY(installTranslation());
    const QDir root(testSupportDir() + "/../..");
    // Makes sure that the path really leads to the root of the sources; in a wrong folder the scan
    // would find no files.
    QVERIFY(root.exists("CMakeLists.txt"));

    // tr("IDS_...") inside "Class::member" (or a class body), and translate("Context", "IDS_...").
    const QRegularExpression trCall(R"re(\btr\(\s*"(IDS_[A-Za-z0-9_%.]+)")re");
    const QRegularExpression translateCall(
        R"re(translate\(\s*"([A-Za-z_][A-Za-z0-9_]*)"\s*,\s*"(IDS_[A-Za-z0-9_%.]+)")re");
    // Captures the name before "::", so "void TestStartup::init()" gives the context TestStartup.
    const QRegularExpression memberDef(
        R"re(\b([A-Za-z_][A-Za-z0-9_]*)::~?[A-Za-z_][A-Za-z0-9_]*\s*\()re");
    // The line must not contain a semicolon, which keeps forward declarations such as "class X;"
    // from changing the context.
    const QRegularExpression classDecl(R"re(^\s*class\s+([A-Za-z_][A-Za-z0-9_]*)\b[^;]*$)re");

    int checked = 0;
    QStringList missing;
    for (const char *folder : { "app", "model", "android", "android_kik", "mobiledevice", "itunes",
             "ios_kik", "export" }) {
        QDirIterator it(root.filePath(QString::fromLatin1(folder)), { "*.cpp", "*.h" }, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QString context = "QObject";
            int lineNo = 0;
            for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
                ++lineNo;
                // Only a line without indentation can change the context; indented lines belong to
                // the class or function opened above them.
                if (!line.startsWith(' ') && !line.startsWith('\t')) {
                    const auto def = memberDef.match(line);
                    const auto decl = classDecl.match(line);
                    if (def.hasMatch())
                        context = def.captured(1);
                    else if (decl.hasMatch())
                        context = decl.captured(1);
                    else if (line.contains('(') && !line.startsWith('#') && !line.startsWith("//"))
                        context = "QObject"; // a free function
                }
                QList<QPair<QString, QString>> keys;
                for (auto m = trCall.globalMatch(line); m.hasNext();)
                    keys.append({ context, m.next().captured(1) });
                // These calls name their own context, so the one tracked from the surrounding code
                // is not used. A line may hold several keys of both kinds.
                for (auto m = translateCall.globalMatch(line); m.hasNext();) {
                    const auto t = m.next();
                    keys.append({ t.captured(1), t.captured(2) });
                }
                for (const auto &[ctx, key] : keys) {
                    ++checked;
                    // Qt returns the source text itself when it finds no translation, so getting
                    // the key back means that it is missing.
                    const QString text = QCoreApplication::translate(
                        ctx.toUtf8().constData(), key.toUtf8().constData());
                    if (text == key || text.isEmpty())
                        missing << QString("%1:%2 %3 %4")
                                       .arg(file.fileName())
                                       .arg(lineNo)
                                       .arg(ctx, key);
                }
            }
        }
    }
    qInfo("%d keys checked", checked);
    // If the patterns stopped matching, nothing would be missing either and the test would pass
    // without having checked anything.
    QVERIFY(checked > 0);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
}

QTEST_GUILESS_MAIN(TestTranslationKeys)
#include "tst_translationkeys.moc"
