// iphoneprobe: checks the iPhone layer on this computer. Loads the MobileDevice and CoreFoundation
// libraries the way the program does, listens for iPhones for a while, and for every arrival
// prints the phone's five identity values (one lockdown session). With --services it also starts
// the file service (and closes its socket again) and asks the notification relay to shut down,
// which exercises the service sockets and the message framing. With --afc it lists "/" of the
// file service, then opens the messenger's container through house_arrest and lists it, or
// prints why the phone refused. Exits 0 after the given number of
// seconds (default 10), saying so when no phone arrived; 1 when the libraries do not load.
//
//   iphoneprobe [seconds] [--services] [--afc]

#include "afcclient.h"
#include "devicenotify.h"
#include "devicesession.h"
#include "mobiledeviceloader.h"
#include "servicemsg.h"
#include "servicesocket.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

class ProbeReceiver : public QObject
{
    Q_OBJECT

public:
    int arrivals = 0;
    bool services = false;
    bool afc = false;

public slots:
    void iosDeviceConnected(void *device)
    {
        ++arrivals;
        std::printf("arrived: device %p\n", device);
        const QStringList keys = { QStringLiteral("UniqueDeviceID"), QStringLiteral("DeviceName"),
            QStringLiteral("MobileSubscriberCountryCode"), QStringLiteral("ProductVersion"),
            QStringLiteral("ProductType") };
        try {
            const QList<CFType> values = mobiledevice_copy_values_throw(device, keys, QString());
            for (int i = 0; i < keys.size() && i < values.size(); ++i)
                std::printf("  %s: %s\n", qPrintable(keys.at(i)),
                    values.at(i).toQString().toUtf8().constData());
        } catch (const std::exception &e) {
            std::printf("  values not readable: %s\n", e.what());
        }
        if (services)
            probeServices(device);
        if (afc)
            probeAfc(device);
        std::fflush(stdout);
    }
    static void listFolder(const AfcClient &client, const QString &folder)
    {
        // A listing the phone refuses is reported by the caller, not shown as an empty folder.
        const QList<_AfcFileInfo> entries = client.listThrow(folder);
        std::printf("  %s: %d entries\n", folder.toUtf8().constData(), int(entries.size()));
        for (const _AfcFileInfo &e : entries)
            std::printf("    %s %s %lld\n", e.isDir() ? "dir " : "file",
                e.path.toUtf8().constData(), static_cast<long long>(e.size));
    }
    void probeAfc(void *device)
    {
        try {
            AfcClient media(device);
            media.startThrow(QString());
            std::printf("  com.apple.afc:\n");
            listFolder(media, QStringLiteral("/"));
        } catch (const std::exception &e) {
            std::printf("  com.apple.afc failed: %s\n", e.what());
        }
        const QString appId = QStringLiteral("com.kik.chat");
        try {
            AfcClient container(device);
            container.startThrow(appId);
            std::printf("  %s:\n", appId.toUtf8().constData());
            listFolder(container, QStringLiteral("/"));
        } catch (const std::exception &e) {
            std::printf("  %s refused: %s\n", appId.toUtf8().constData(), e.what());
        }
    }
    void probeServices(void *device)
    {
        try {
            int sock = 0;
            mobiledevice_start_service_throw(device, "com.apple.afc", &sock);
            std::printf("  com.apple.afc: socket %d\n", sock);
            mobiledevice_close_socket(sock);

            sock = 0;
            mobiledevice_start_service_throw(device, "com.apple.mobile.notification_proxy", &sock);
            CFType shutdown = CFType::createDictionary();
            shutdown.setValue(
                QStringLiteral("Command"), CFType::fromString(QStringLiteral("Shutdown")));
            mobiledevice_sendmsg(sock, shutdown, false, 60000);
            const CFType reply = mobiledevice_recmsg(sock, shutdown, 60000);
            std::printf("  com.apple.mobile.notification_proxy: socket %d, reply %s\n", sock,
                reply.value(QStringLiteral("Command")).toQString().toUtf8().constData());
            mobiledevice_close_socket(sock);
        } catch (const std::exception &e) {
            std::printf("  service failed: %s\n", e.what());
        }
    }
    void iosDeviceDisconnected(void *device)
    {
        std::printf("departed: device %p\n", device);
        std::fflush(stdout);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    bool services = false;
    bool afc = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        bool ok = false;
        const int n = arg.toInt(&ok);
        if (arg == QLatin1String("--services")) {
            services = true;
        } else if (arg == QLatin1String("--afc")) {
            afc = true;
        } else if (ok && n >= 0) {
            seconds = n;
        } else {
            std::fprintf(stderr, "usage: iphoneprobe [seconds] [--services] [--afc]\n");
            return 2;
        }
    }

    QString error;
    if (!mobiledevice_load(error)) {
        std::printf("%s\n", error.toUtf8().constData());
        return 1;
    }
    std::printf("libraries loaded; listening for %d seconds\n", seconds);
    std::fflush(stdout);

    ProbeReceiver receiver;
    receiver.services = services;
    receiver.afc = afc;
    static _DeviceNotifyContext context(&receiver, "iosDeviceConnected", "iosDeviceDisconnected");
    try {
        mobiledevice_subscribe_throw(&context);
    } catch (const std::exception &e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    // Later notifications find no receiver.
    context.receiver = nullptr;
    if (receiver.arrivals == 0)
        std::printf("No devices found.\n");
    std::fflush(stdout);
    return 0;
}

#include "iphoneprobe.moc"
