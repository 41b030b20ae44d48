/*
 * Drives a sync session as a strict exchange of arrays whose first item is the message name.
 * Starting opens the service, does the DeviceLink handshake and names the data class; reading,
 * clearing or sending changes follows on the same socket, and finishing ends the session. Each
 * request is sent whole before its answer is read, and an unexpected name throws with the answer
 * quoted, except at the finish, which takes any reply.
 */
#include "syncservice.h"

#include "devicelink.h"
#include "devicesession.h"
#include "servicemsg.h"

#include <initializer_list>
#include <stdexcept>

namespace {

constexpr int kTimeoutMs = 60000;

// Meaning goes by position: the items are appended in the order written, so item 0 is the message
// name.
CFType message(std::initializer_list<CFType> items)
{
    CFType array = CFType::createArray();
    for (const CFType &item : items)
        array.append(item);
    return array;
}

CFType text(const QString &value)
{
    return CFType::fromString(value);
}

// Receives the answer to request and requires the name expected.
CFType expectAnswer(int sock, const CFType &request, const char *expected, const char *sentName)
{
    // The request is quoted if the receive itself fails; if a message arrives under another name,
    // that answer is quoted instead.
    const CFType answer = mobiledevice_recmsg(sock, request, kTimeoutMs);
    if (mobiledevice_link_message_name(answer) != QLatin1String(expected))
        throw std::runtime_error(
            QStringLiteral("invalid feedback after send %1.\n%2")
                .arg(QLatin1String(sentName), mobiledevice_quote_whole_message(answer))
                .toUtf8()
                .toStdString());
    return answer;
}

} // namespace

_SyncSessionParams::_SyncSessionParams(
    const QString &dataClass, const QString &deviceAnchor, const QString &computerAnchor)
    : dataClass(dataClass)
    , deviceAnchor(deviceAnchor)
    , computerAnchor(computerAnchor)
{
}

int mobiledevice_sync_disable_tethered(AMDeviceRef device, const QString &dataClass, bool disable)
{
    // The flag is wrapped in a dictionary of its own, which becomes the value stored under the
    // data class as key.
    CFType value = CFType::createDictionary();
    value.setValue(QStringLiteral("DisableTethered"), CFType::fromBool(disable));
    return mobiledevice_set_value_throw(
        device, QStringLiteral("com.apple.mobile.tethered_sync"), dataClass, value);
}

void mobiledevice_sync_start_throw(
    AMDeviceRef device, const _SyncSessionParams &params, int *sock, bool getChanges)
{
    // The socket is in *sock from here on, so if a later step throws, the caller still has it to
    // close.
    mobiledevice_start_service_throw(device, "com.apple.mobilesync", sock);
    // The version exchange has to be over before the first sync message, since both use the same
    // stream.
    mobiledevice_link_sc_version_exchange(*sock);
    const CFType start = message({ text(QStringLiteral("SDMessageSyncDataClassWithDevice")),
        text(params.dataClass), text(params.deviceAnchor), text(params.computerAnchor),
        CFType::fromNumber(qint32(106)) });
    mobiledevice_sendmsg(*sock, start, false, kTimeoutMs);
    expectAnswer(
        *sock, start, "SDMessageSyncDataClassWithComputer", "SDMessageSyncDataClassWithDevice");
    // Sent only after the phone has accepted the data class; no answer to it is read here.
    if (getChanges)
        mobiledevice_sendmsg(*sock,
            message({ text(QStringLiteral("DLMessagePing")),
                text(QStringLiteral("Preparing to get changes for device")) }),
            false, kTimeoutMs);
}

QList<CFType> mobiledevice_sync_get_all_records(int sock, const QString &dataClass)
{
    const CFType request
        = message({ text(QStringLiteral("SDMessageGetAllRecordsFromDevice")), text(dataClass) });
    mobiledevice_sendmsg(sock, request, false, kTimeoutMs);
    QList<CFType> batches;
    // The phone decides how many batches come. For two batches the loop reads a batch,
    // acknowledges it, does the same again, then reads the ready message and returns a list of
    // two. If the ready message comes first, the list is empty.
    for (;;) {
        const CFType received = mobiledevice_recmsg(sock, request, kTimeoutMs);
        const QString name = mobiledevice_link_message_name(received);
        if (name == QLatin1String("SDMessageDeviceReadyToReceiveChanges"))
            return batches;
        if (name != QLatin1String("SDMessageProcessChanges"))
            throw std::runtime_error(
                QStringLiteral("invalid feedback after send SDMessageGetAllRecordsFromDevice.\n%1")
                    .arg(mobiledevice_quote_whole_message(received))
                    .toUtf8()
                    .toStdString());
        // Items 0 and 1 are the message name and the data class; the records are in item 2.
        const CFType batch = received.at(2);
        // An item 2 that is not a dictionary adds nothing to the list, but the message is still
        // acknowledged below so that the exchange goes on. The deep copy keeps the batch
        // independent of the received message, which is released at the end of the pass.
        if (batch.isDictionary())
            batches.append(CFType::deepCopy(batch));
        mobiledevice_sendmsg(sock,
            message(
                { text(QStringLiteral("SDMessageAcknowledgeChangesFromDevice")), text(dataClass) }),
            false, kTimeoutMs);
    }
}

void mobiledevice_sync_clear_all_records(int sock, const QString &dataClass)
{
    const CFType request = message({ text(QStringLiteral("SDMessageClearAllRecordsOnDevice")),
        text(dataClass), text(QLatin1String(kDeviceLinkEmptyParameter)) });
    // Returning means that the phone answered with the expected name; no later message is awaited.
    mobiledevice_sendmsg(sock, request, false, kTimeoutMs);
    expectAnswer(
        sock, request, "SDMessageDeviceWillClearAllRecords", "SDMessageClearAllRecordsOnDevice");
}

CFType mobiledevice_sync_send_changes(
    int sock, const CFType &entities, const QString &dataClass, const CFType &actions)
{
    // A missing one would move the items after it to the wrong positions.
    if (!entities.ref() || !actions.ref())
        throw std::runtime_error(
            "mobiledevice_sync_send_changes: entities and actions are required.");
    // Gives five items: entities at 2, the fixed false at 3 and actions at 4.
    const CFType request = message({ text(QStringLiteral("SDMessageProcessChanges")),
        text(dataClass), entities, CFType::fromBool(false), actions });
    mobiledevice_sendmsg(sock, request, false, kTimeoutMs);
    const CFType answer
        = expectAnswer(sock, request, "SDMessageRemapRecordIdentifiers", "SDMessageProcessChanges");
    // Copied because answer, which holds the item, is released on return.
    return CFType::deepCopy(answer.at(2));
}

void mobiledevice_sync_finish(int sock, const QString &dataClass, int replyTimeoutMs)
{
    const CFType request
        = message({ text(QStringLiteral("SDMessageFinishSessionOnDevice")), text(dataClass) });
    mobiledevice_sendmsg(sock, request, false, kTimeoutMs);
    // The reply is read but neither checked nor returned. A reply that does not arrive whole still
    // throws, with the request quoted.
    mobiledevice_recmsg(sock, request, replyTimeoutMs);
}
