#pragma once

// Helpers of the tests of the phone's service clients: the text a call throws, captured log
// lines, and the simulated phone's log of what a service received. Header-only; for tests that
// link the mobiledevice library and the simulated phone.

#include "cftype.h"
#include "simphone.h"

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <mutex>
#include <stdexcept>

// The text of the std::runtime_error fn throws, "<no error>" when it returns.
inline QString thrownText(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

// Records every Qt message line (from any thread) while it lives; one at a time.
class LogCapture
{
public:
    LogCapture()
    {
        {
            std::lock_guard lock(instanceMutex());
            instance() = this;
        }
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard lock(instanceMutex());
        instance() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Lines that contain text.
    int count(const QString &text) const { return lines().filter(text).size(); }

private:
    static LogCapture *&instance()
    {
        static LogCapture *current = nullptr;
        return current;
    }
    static std::mutex &instanceMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    // A line from another thread may arrive while the capture ends.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        std::lock_guard instanceLock(instanceMutex());
        if (LogCapture *c = instance()) {
            std::lock_guard lock(c->m_mutex);
            c->m_lines.append(text);
        }
    }

    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// What the simulated phone's server of service received: the "Message" of each entry.
inline QList<CFType> simServiceLog(
    AMDeviceRef device, const char *service, QList<bool> *binary = nullptr)
{
    QByteArray xml(int(simphone_copy_service_log(device, service, nullptr, 0)), '\0');
    simphone_copy_service_log(device, service, xml.data(), size_t(xml.size()));
    const CFType log = CFType::fromPlistData(xml);
    QList<CFType> messages;
    for (int i = 0; i < log.arrayCount(); ++i) {
        messages.append(CFType::deepCopy(log.at(i).value(QStringLiteral("Message"))));
        if (binary)
            binary->append(log.at(i).value(QStringLiteral("Binary")).toBool(false));
    }
    return messages;
}

// A property list value from XML text of its element(s), e.g. "<array><string>A</string></array>".
inline CFType plistValue(const QByteArray &element)
{
    return CFType::fromPlistData(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + element + "</plist>");
}
