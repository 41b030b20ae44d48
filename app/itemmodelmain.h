#pragma once

#include "abstreeitemmodel.h"
#include "androiddevice.h"
#include "iosdevice.h"
#include "kikentity.h"

// Node type codes of the tree of sources (the `type` of a node).
enum ItemNodeType {
    NodeRootDevice = 1, // "Devices"
    NodeRootLocalDb = 2, // "Local Databases"
    NodeIOSDevice = 3,
    NodeAndroidDevice = 4,
    NodeLocalDb = 5,
    NodeChatSession = 6,
};

// The "Devices" root.
class _RootDeviceItemNode : public AbsTreeItemModel::_ItemNode
{
public:
    explicit _RootDeviceItemNode(const QString &text);
    ~_RootDeviceItemNode() override;

    // The number of direct children of the given type (3 iPhones, 4 Android phones).
    int countOfType(int type) const;
};

// A source of messenger data: holds the data set loaded from it. A new node holds a new, empty
// data set; whoever loads the source replaces the handle.
class _AbsDBItemNode : public AbsTreeItemModel::_ItemNode
{
public:
    _AbsDBItemNode(int type, const QString &text, _ItemNode *parent);
    ~_AbsDBItemNode() override;

    KikDataPtr data;
};

// An iPhone, connected or kept. A kept copy (a folder under "virtual_ios") has no device
// handle: `kept` is set and no device job may be given its record.
class _IOSDeviceItemNode : public _AbsDBItemNode
{
public:
    _IOSDeviceItemNode(_ItemNode *parent, const IOSDevice &device, bool kept = false);
    ~_IOSDeviceItemNode() override;

    IOSDevice device;
    const bool kept;
};

// An Android phone, connected or kept. A kept copy (a folder under "virtual_android") has no
// serial: `kept` is set and no device job may be given its record.
class _AndroidDeviceItemNode : public _AbsDBItemNode
{
public:
    _AndroidDeviceItemNode(_ItemNode *parent, const AndroidDevice &device, bool kept = false);
    ~_AndroidDeviceItemNode() override;

    AndroidDevice device;
    const bool kept;
};

// A local database; its text is its folder's name under "local_databases".
class _LocalDbItemNode : public _AbsDBItemNode
{
public:
    _LocalDbItemNode(_ItemNode *parent, const QString &name);
    ~_LocalDbItemNode() override;
};

// One chat of the parent source's data set. The chat is not owned: whoever replaces or drops
// the parent's data set removes the chat nodes first.
class _ChatSessionItemNode : public AbsTreeItemModel::_ItemNode
{
public:
    _ChatSessionItemNode(_AbsDBItemNode *parent, _KikChat *chat);
    ~_ChatSessionItemNode() override;

    _KikChat *chat;
};

// The model of the main window's tree of sources: one column, two fixed roots ("Devices" with
// every connected or kept phone, "Local Databases" with every local database), and one chat
// node per chat under each source, newest chat first. Additions are announced to the views as
// row insertions. GUI thread only.
class ItemModelMain : public AbsTreeItemModel
{
    Q_OBJECT

public:
    explicit ItemModelMain(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Display and tool tip: the node's text; decoration: the node type's picture (a chat: its
    // partner's picture, the group or contact picture), 18 pixels wide; size hint: 25 high.
    QVariant data(const QModelIndex &index, int role) const override;

    // Each appends a new source node at the end of its root and returns it (owned by the model).
    _IOSDeviceItemNode *addIOSDevice(const IOSDevice &device, bool kept = false);
    _AndroidDeviceItemNode *addAndroidDevice(const AndroidDevice &device, bool kept = false);
    _LocalDbItemNode *addLocalDb(const QString &name);
    // Appends one chat node per chat of the node's data set, newest first. Existing children
    // stay: a caller rebuilding them calls removeChildren first.
    void addChatNodes(_AbsDBItemNode *node);

    _RootDeviceItemNode *deviceRoot;
    _ItemNode *localDbRoot;
};
