/*
 * Checks how the MobileDevice and CoreFoundation libraries are found, loaded and searched for
 * entry points at run time. Tests choose the folders through two environment variables, call the
 * loader, and then look at its error text, at PATH and at what the look-ups return. Loading
 * changes PATH for the whole process, so init() saves it before a test and cleanup() puts it back
 * and removes both variables. Stub libraries, one of them lacking some entry points, stand in for
 * the real ones.
 */
#include "cftype.h"
#include "mobiledeviceloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestMobileDeviceLoader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void failureTexts_data();
    void failureTexts();
    void loadsBothAndPrependsPathEachTime();
    void defaultFoldersBesideProgram();
    void unsetPathGetsNoEmptyEntry();
    void settingsNameTheInstallFolders();
    void missingEntryPointIsNamed();

private:
    static void useFolders(const QString &mobileDevice, const QString &coreFoundation);

    // PATH as it was before the running test, kept as raw bytes so that restoring it involves no
    // conversion.
    QByteArray m_path;
    QTemporaryDir m_empty; // a folder without any library
};

static const QString stubDir = QStringLiteral(VINTELBAR_TEST_MD_STUB_DIR);
static const QString cfDir = QStringLiteral(VINTELBAR_TEST_CF_DIR);
static const QString cfPartialDir = QStringLiteral(VINTELBAR_TEST_CF_PARTIAL_DIR);

// An empty argument passes an empty value on rather than skipping the variable. The test of the
// default folders relies on this.
void TestMobileDeviceLoader::useFolders(const QString &mobileDevice, const QString &coreFoundation)
{
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", mobileDevice.toLocal8Bit());
    qputenv("VINTELBAR_COREFOUNDATION_DIR", coreFoundation.toLocal8Bit());
}

// When the check in init() fails, Qt Test skips the test function, so no test runs with an
// unusable empty folder.
void TestMobileDeviceLoader::init()
{
    m_path = qgetenv("PATH");
    QVERIFY(m_empty.isValid());
}

// Qt Test calls this after a failed check too, so a test that returns early does not leave its
// PATH or folders to the next one.
void TestMobileDeviceLoader::cleanup()
{
    qputenv("PATH", m_path);
    qunsetenv("VINTELBAR_MOBILEDEVICE_DIR");
    qunsetenv("VINTELBAR_COREFOUNDATION_DIR");
}

void TestMobileDeviceLoader::failureTexts_data()
{
    QTest::addColumn<bool>("mobileDevicePresent");
    QTest::addColumn<bool>("coreFoundationPresent");
    QTest::addColumn<QString>("expected");
    QTest::newRow("mobiledevice-missing")
        << false << true << "Failed to load (Mobile Device) framework.";
    QTest::newRow("corefoundation-missing")
        << true << false << "Failed to load (CoreFoundation) framework.";
    // With both libraries missing, the Mobile Device text is expected: its failure takes
    // precedence over the CoreFoundation one.
    QTest::newRow("both-missing") << false << false << "Failed to load (Mobile Device) framework.";
}

void TestMobileDeviceLoader::failureTexts()
{
    QFETCH(bool, mobileDevicePresent);
    QFETCH(bool, coreFoundationPresent);
    QFETCH(QString, expected);
    // The folder for a missing library does exist but is empty, so the failure comes from the
    // absent library and not from a bad path.
    useFolders(mobileDevicePresent ? stubDir : m_empty.path(),
        coreFoundationPresent ? cfDir : m_empty.path());
    QString error;
    // The warning is required, not just tolerated: Qt Test fails a test whose ignored message did
    // not arrive.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("library:"));
    QVERIFY(!mobiledevice_load(error));
    QCOMPARE(error, expected);
    QVERIFY(!mobiledevice_is_loaded());
    // A library that did load stays usable.
    QCOMPARE(mobiledevice_cf_resolve("CFRelease") != nullptr, coreFoundationPresent);
}

void TestMobileDeviceLoader::loadsBothAndPrependsPathEachTime()
{
    useFolders(stubDir, cfDir);
    const QString old = QString::fromLocal8Bit(m_path);
    const QString sep = QString(QDir::listSeparator());
    // A marker value: a successful load must leave the caller's error text as it was.
    QString error = QStringLiteral("untouched");

    QVERIFY(mobiledevice_load(error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QVERIFY(mobiledevice_is_loaded());
    QCOMPARE(qEnvironmentVariable("PATH"), stubDir + sep + cfDir + sep + old);

    // A second load adds the folders again without looking for earlier entries. With folders A and
    // B and an old PATH of P, the first call gives A, B, P and the second A, B, A, B, P.
    QVERIFY(mobiledevice_load(error));
    QCOMPARE(qEnvironmentVariable("PATH"),
        stubDir + sep + cfDir + sep + stubDir + sep + cfDir + sep + old);

    // The look-ups reach the very files in the given folders.
    auto marker = reinterpret_cast<int (*)()>(mobiledevice_md_resolve("vintelbar_md_stub_marker"));
    QVERIFY(marker);
    // The number comes from the stub's own function, which shows that the address found is
    // callable and belongs to the stub.
    QCOMPARE(marker(), 4242);
    QVERIFY(mobiledevice_cf_resolve("vintelbar_cf_live_objects"));
    // Each look-up searches its own library: a name exported by one must not be found through the
    // other.
    QVERIFY(!mobiledevice_md_resolve("CFRelease"));
    QVERIFY(!mobiledevice_cf_resolve("vintelbar_md_stub_marker"));
    // A data symbol resolves to the exported variable.
    auto trueRef = static_cast<const CFBooleanRef *>(mobiledevice_cf_resolve("kCFBooleanTrue"));
    QVERIFY(trueRef && *trueRef);
    QCOMPARE(CFType::fromBool(true).ref(), static_cast<CFTypeRef>(*trueRef));
}

void TestMobileDeviceLoader::defaultFoldersBesideProgram()
{
    // Set but empty: the folders beside the program take their place.
    useFolders(QString(), QString());
    QString error;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("library:"));
    // The result is left unchecked, as the test is about PATH. The warning expected above shows
    // that a library failed to load, and the folders must be in PATH even so.
    mobiledevice_load(error);
    const QString common
        = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("CommonFiles");
    const QString sep = QString(QDir::listSeparator());
    QVERIFY2(qEnvironmentVariable("PATH").startsWith(common + "/Apple/Mobile Device Support" + sep
                 + common + "/Apple/Apple Application Support" + sep),
        qPrintable(qEnvironmentVariable("PATH")));

    // Only one folder missing: the other is used as set.
    useFolders(stubDir, QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("library:"));
    mobiledevice_load(error);
    // The new entries go in front of those from the first call, so comparing the start of PATH
    // looks at this call alone.
    QVERIFY(qEnvironmentVariable("PATH").startsWith(
        stubDir + sep + common + "/Apple/Apple Application Support" + sep));
}

void TestMobileDeviceLoader::unsetPathGetsNoEmptyEntry()
{
    useFolders(stubDir, cfDir);
    qunsetenv("PATH");
    QString error;
    QVERIFY(mobiledevice_load(error));
    // The comparison is exact, so a separator after the last folder would fail it. On Unix an
    // empty PATH entry means the current folder, which would then be searched for programs.
    QCOMPARE(qEnvironmentVariable("PATH"), stubDir + QDir::listSeparator() + cfDir);
}

void TestMobileDeviceLoader::settingsNameTheInstallFolders()
{
    // These folders need not exist, because the function returns the configured text and nothing
    // is loaded here.
    useFolders("/opt/md", "/opt/cf");
    QCOMPARE(mobiledevice_read_reg_string(
                 "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support", "InstallDir"),
        QStringLiteral("/opt/md"));
    QCOMPARE(mobiledevice_read_reg_string(
                 "SOFTWARE\\Apple Inc.\\Apple Application Support", "InstallDir"),
        QStringLiteral("/opt/cf"));
    // A known key with another value name, and an unknown key with the known value name, both give
    // an empty string.
    QVERIFY(
        mobiledevice_read_reg_string("SOFTWARE\\Apple Inc.\\Apple Application Support", "Version")
            .isEmpty());
    QVERIFY(mobiledevice_read_reg_string("SOFTWARE\\Other", "InstallDir").isEmpty());
}

void TestMobileDeviceLoader::missingEntryPointIsNamed()
{
    // A CoreFoundation library without the string functions: the wrapper names the missing
    // entry point and answers with its fixed defaults instead of calling through null.
    useFolders(stubDir, cfPartialDir);
    QString error;
    // Loading succeeds although functions are missing, since entry points are reported when they
    // are looked up and not at load time.
    QVERIFY(mobiledevice_load(error));
    QTest::ignoreMessage(
        QtWarningMsg, "The CoreFoundation library has no entry point \"CFStringCreateWithBytes\".");
    const CFType text = CFType::fromString("x");
    QVERIFY(!text.ref());
    QTest::ignoreMessage(QtWarningMsg,
        "The CoreFoundation library has no entry point \"CFDictionaryCreateMutable\".");
    // One call to createDictionary() reports three names, so it looks up all three before giving
    // up. Stopping at the first gap would leave two expected messages unseen and fail the test.
    QTest::ignoreMessage(QtWarningMsg,
        "The CoreFoundation library has no entry point \"kCFTypeDictionaryKeyCallBacks\".");
    QTest::ignoreMessage(QtWarningMsg,
        "The CoreFoundation library has no entry point \"kCFTypeDictionaryValueCallBacks\".");
    QVERIFY(!CFType::createDictionary().ref());

    try {
        // Unlike the wrapper above, this look-up throws and names the missing function. QFAIL is
        // reached if it returns instead.
        mobiledevice_md_functionThrow<int (*)()>("AMDeviceConnect");
        QFAIL("no exception for a missing entry point");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
            QStringLiteral("The MobileDevice library has no entry point \"AMDeviceConnect\"."));
    }
    // The same look-up with a name the stub does export returns a usable pointer.
    QVERIFY(mobiledevice_md_functionThrow<int (*)()>("vintelbar_md_stub_marker"));
}

QTEST_GUILESS_MAIN(TestMobileDeviceLoader)
#include "tst_mobiledeviceloader.moc"
