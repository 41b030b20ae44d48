#pragma once

#include "cftype.h"
#include "devicenotify.h"

#include <QList>
#include <QString>

// Client of the phone's sync service ("com.apple.mobilesync") for one data class at a time. Its
// messages are DeviceLink arrays sent as they are (not wrapped), always in XML. Every send waits
// 60 s for room, every receive 60 s for the body unless noted. Nothing here closes the socket;
// quoted messages have their passwords blanked.

// The texts that start a sync.
struct _SyncSessionParams
{
    _SyncSessionParams(
        const QString &dataClass, const QString &deviceAnchor, const QString &computerAnchor);

    QString dataClass;
    QString deviceAnchor;
    QString computerAnchor;
};

// Sets the lockdown value "com.apple.mobile.tethered_sync" / dataClass to {"DisableTethered":
// disable} and returns the library's result code unchanged. Throws only when the lockdown
// session cannot be opened.
int mobiledevice_sync_disable_tethered(AMDeviceRef device, const QString &dataClass, bool disable);

// Starts the service (socket to *sock, owned by the caller), runs the DeviceLink handshake and
// sends "SDMessageSyncDataClassWithDevice"; requires "SDMessageSyncDataClassWithComputer" back,
// else throws "invalid feedback after send SDMessageSyncDataClassWithDevice.\n%1". With
// getChanges it then sends the "DLMessagePing" that announces fetching changes.
void mobiledevice_sync_start_throw(
    AMDeviceRef device, const _SyncSessionParams &params, int *sock, bool getChanges);

// Asks for all records of dataClass and returns the batches (independent copies of each
// "SDMessageProcessChanges" item 2 that is a dictionary), acknowledging every batch, until
// "SDMessageDeviceReadyToReceiveChanges". Any other message throws "invalid feedback after send
// SDMessageGetAllRecordsFromDevice.\n%1".
QList<CFType> mobiledevice_sync_get_all_records(int sock, const QString &dataClass);

// Asks the phone to clear all records of dataClass; requires "SDMessageDeviceWillClearAllRecords",
// else throws "invalid feedback after send SDMessageClearAllRecordsOnDevice.\n%1".
void mobiledevice_sync_clear_all_records(int sock, const QString &dataClass);

// Sends ["SDMessageProcessChanges", dataClass, entities, false, actions] and returns an
// independent copy of item 2 of the "SDMessageRemapRecordIdentifiers" answer (null when there is
// none); any other answer throws "invalid feedback after send SDMessageProcessChanges.\n%1".
// Both entities and actions must hold a value (else it throws before sending anything).
CFType mobiledevice_sync_send_changes(
    int sock, const CFType &entities, const QString &dataClass, const CFType &actions);

// Ends the sync of dataClass: sends "SDMessageFinishSessionOnDevice" and takes one reply of any
// name, waiting replyTimeoutMs per wait for its body.
void mobiledevice_sync_finish(int sock, const QString &dataClass, int replyTimeoutMs = 3600000);
