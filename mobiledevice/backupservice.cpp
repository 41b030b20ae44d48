/*
 * Speaks the phone's backup protocol by building dictionaries, sending them through the DeviceLink
 * layer and checking what comes back. The service is started first, which also runs the link
 * handshake; the version exchange and the requests then use that socket. Named messages leave
 * through mobiledevice_backup2_send_message, while the status response is an array sent directly.
 * Answers that must be a "Response" pass through mobiledevice_backup2_receive_response, which
 * extracts the error code but leaves judging it to its caller. No state is kept between calls
 * besides the socket the caller holds.
 */
#include "backupservice.h"

#include "devicelink.h"
#include "devicesession.h"
#include "servicemsg.h"

#include <QDebug>
#include <stdexcept>

namespace {

[[noreturn]] void throwText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// "ErrorCode" as the service's 32-bit signed code. A number that does not fit (or is not whole)
// must not read as success.
int errorCodeOf(const CFType &value)
{
    // A missing "ErrorCode" counts as success, as does one that is not a number.
    if (!value.isNumber())
        return 0;
    // Cut to 32 bits, 4294967296 would become 0 and pass for success; the fallback -1 makes
    // callers that test for non-zero fail.
    return value.toInt(-1);
}

} // namespace

void mobiledevice_backup2_start_throw(AMDeviceRef device, int *sock)
{
    mobiledevice_start_service_throw(device, "com.apple.mobilebackup2", sock);
    // The handshake uses the socket stored by the line above and has to finish before any backup
    // message is sent.
    mobiledevice_link_sc_version_exchange(*sock);
}

double mobiledevice_backup2_version_exchange(int sock, const double *versions, signed char count)
{
    CFType hello = CFType::createDictionary();
    CFType list = CFType::createArray();
    for (int i = 0; i < int(count); ++i)
        list.append(CFType::fromNumber(versions[i]));
    hello.setValue(QStringLiteral("SupportedProtocolVersions"), list);
    // The copy of what was sent is handed to the receive below as the request this answer belongs
    // to.
    const CFType sent = mobiledevice_backup2_send_message(sock, QStringLiteral("Hello"), hello);
    int errorCode = 0;
    const CFType response = mobiledevice_backup2_receive_response(sock, &errorCode, sent, nullptr);
    if (errorCode == 1)
        throwText(QStringLiteral(
            "mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_NO_COMMON_VERSION"));
    // This also catches the -1 that stands for an unreadable error code.
    if (errorCode != 0)
        throwText(
            QStringLiteral("mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_REPLY_NOT_OK"));
    return response.value(QStringLiteral("ProtocolVersion")).toDouble(0.0);
}

CFType mobiledevice_backup2_send_message(int sock, const QString &name, CFType dict)
{
    // Set last, so it replaces any "MessageName" the dictionary already had.
    dict.setValue(QStringLiteral("MessageName"), CFType::fromString(name));
    return mobiledevice_link_sc_send_process_message(sock, dict);
}

void mobiledevice_backup2_receive_message(int sock, CFType *message, QString *name)
{
    mobiledevice_link_sc_recv_dlmessaeg(sock, message, name, CFType());
}

CFType mobiledevice_backup2_receive_response(
    int sock, int *errorCode, const CFType &request, CFType *message)
{
    CFType received;
    const CFType dict = mobiledevice_link_sc_recv_process_message(sock, request, &received);
    // Checked before the outputs are written: with any other message, *errorCode and *message keep
    // their old values.
    if (dict.value(QStringLiteral("MessageName")).toQString() != QLatin1String("Response"))
        throwText(QStringLiteral("Did not receive a message(\"Message Name\" is \"Response\").\n%1")
                      .arg(mobiledevice_quote_whole_message(received)));
    if (errorCode)
        *errorCode = errorCodeOf(dict.value(QStringLiteral("ErrorCode")));
    if (message)
        *message = received;
    // dict is already the layer's independent copy.
    return dict;
}

CFType mobiledevice_backup2_send_request(int sock, const QString &request, const QString &target,
    const QString &source, const CFType &options)
{
    CFType dict = CFType::createDictionary();
    dict.setValue(QStringLiteral("TargetIdentifier"), CFType::fromString(target));
    if (!source.isEmpty())
        dict.setValue(QStringLiteral("SourceIdentifier"), CFType::fromString(source));
    // A null options object leaves the key out, but an empty dictionary is still sent as
    // "Options".
    if (options.ref()) {
        dict.setValue(QStringLiteral("Options"), options);
        // Repeats an option at the top level of the request, next to "TargetIdentifier"; it stays
        // inside "Options" too. A missing option adds nothing.
        const auto copyFromOptions = [&](const QString &key) {
            const CFType value = options.value(key);
            if (value.ref())
                dict.setValue(key, value);
        };
        if (request == QLatin1String("Unback"))
            copyFromOptions(QStringLiteral("Password"));
        if (request == QLatin1String("EnableCloudBackup"))
            copyFromOptions(QStringLiteral("CloudBackupState"));
    }
    return mobiledevice_backup2_send_message(sock, request, dict);
}

CFType mobiledevice_backup2_send_status_response(
    int sock, int code, const QString &text, const CFType &dict)
{
    // Stands in for a missing text or dictionary so that the array has four items in every case.
    // CFType::append ignores a null item, so without it the later items would move up or be
    // absent.
    const CFType placeholder = CFType::fromString(QLatin1String(kDeviceLinkEmptyParameter));
    CFType message = CFType::createArray();
    message.append(CFType::fromString(QStringLiteral("DLMessageStatusResponse")));
    message.append(CFType::fromNumber(qint32(code)));
    message.append(text.isEmpty() ? placeholder : CFType::fromString(text));
    message.append(dict.ref() ? dict : placeholder);
    mobiledevice_sendmsg(sock, message, true, 60000);
    return CFType::deepCopy(message);
}

void mobiledevice_backup2_request_backup(int sock, const QString &identifier, bool full)
{
    qDebug(
        "Requesting backup from device, %s", full ? "Full backup mode" : "Incremental backup mode");
    // Stays null for an incremental backup, which makes mobiledevice_backup2_send_request omit
    // "Options".
    CFType options;
    if (full) {
        options = CFType::createDictionary();
        options.setValue(QStringLiteral("ForceFullBackup"), CFType::fromBool(true));
    }
    mobiledevice_backup2_send_request(
        sock, QStringLiteral("Backup"), identifier, identifier, options);
}

void mobiledevice_backup2_enable_cloud_backup(int sock, const QString &identifier, bool enable)
{
    qDebug("Set EnableCloudBackup: %d", enable ? 1 : 0);
    CFType options = CFType::createDictionary();
    options.setValue(QStringLiteral("CloudBackupState"), CFType::fromBool(enable));
    // The state goes out twice, in "Options" and at the top level, because the request name
    // matches the copy rule there.
    mobiledevice_backup2_send_request(
        sock, QStringLiteral("EnableCloudBackup"), identifier, identifier, options);
    int errorCode = 0;
    // The answer has to be read even though only its code matters; left on the socket, it would be
    // taken for the reply to the next request.
    mobiledevice_backup2_receive_response(sock, &errorCode, CFType(), nullptr);
    if (errorCode != 0)
        throwText(QStringLiteral("Set EnableCloudBackup error code: %1").arg(errorCode));
}
