#include "itemmodelmain.h"

#include "common.h"

#include <QImage>
#include <QPixmap>
#include <QSize>

namespace {

constexpr int kIconWidth = 18;

QPixmap resourceIcon(const char *path)
{
    return QPixmap(QString::fromLatin1(path)).scaledToWidth(kIconWidth, Qt::FastTransformation);
}

QImage scaledImage(const QImage &image)
{
    return image.scaledToWidth(kIconWidth, Qt::FastTransformation);
}

// The picture of a chat's partner: the group picture for a group, the user's own picture file
// (JPEG, else PNG, whatever its name says), else the contact picture.
QImage chatPicture(const _KikChat *chat)
{
    const QString contact = QStringLiteral(":res/contact.png");
    if (!chat || !chat->user)
        return scaledImage(QImage(contact));
    if (chat->user->is_group)
        return scaledImage(QImage(QStringLiteral(":res/group.png")));
    QImage image;
    if (!chat->user->photoPath.isEmpty()
        && (image.load(chat->user->photoPath, "JPEG") || image.load(chat->user->photoPath, "PNG")))
        return scaledImage(image);
    return scaledImage(QImage(contact));
}

} // namespace

_RootDeviceItemNode::_RootDeviceItemNode(const QString &text)
    : _ItemNode(NodeRootDevice, text, nullptr)
{
}

_RootDeviceItemNode::~_RootDeviceItemNode() = default;

int _RootDeviceItemNode::countOfType(int type) const
{
    int n = 0;
    for (const _ItemNode *child : children)
        n += child->type == type ? 1 : 0;
    return n;
}

_AbsDBItemNode::_AbsDBItemNode(int type, const QString &text, _ItemNode *parent)
    : _ItemNode(type, text, parent)
{
}

_AbsDBItemNode::~_AbsDBItemNode()
{
    // The chat nodes point into the data set: they go before the handle is released.
    qDeleteAll(children);
    children.clear();
}

_IOSDeviceItemNode::_IOSDeviceItemNode(_ItemNode *parent, const IOSDevice &device, bool kept)
    : _AbsDBItemNode(NodeIOSDevice, device.deviceName, parent)
    , device(device)
    , kept(kept)
{
}

_IOSDeviceItemNode::~_IOSDeviceItemNode() = default;

_AndroidDeviceItemNode::_AndroidDeviceItemNode(
    _ItemNode *parent, const AndroidDevice &device, bool kept)
    : _AbsDBItemNode(NodeAndroidDevice, device.displayName(), parent)
    , device(device)
    , kept(kept)
{
}

_AndroidDeviceItemNode::~_AndroidDeviceItemNode() = default;

_LocalDbItemNode::_LocalDbItemNode(_ItemNode *parent, const QString &name)
    : _AbsDBItemNode(NodeLocalDb, name, parent)
{
}

_LocalDbItemNode::~_LocalDbItemNode() = default;

_ChatSessionItemNode::_ChatSessionItemNode(_AbsDBItemNode *parent, _KikChat *chat)
    : _ItemNode(NodeChatSession,
        chat && chat->user ? chat->user->displayName() : QStringLiteral("Unknown"), parent)
    , chat(chat)
{
}

_ChatSessionItemNode::~_ChatSessionItemNode() = default;

ItemModelMain::ItemModelMain(QObject *parent)
    : AbsTreeItemModel(parent)
{
    deviceRoot = new _RootDeviceItemNode(tr("IDS_ROOT_DEVICE"));
    roots.append(deviceRoot);
    localDbRoot = new _ItemNode(NodeRootLocalDb, tr("IDS_ROOT_LOCALDB"), nullptr);
    roots.append(localDbRoot);
}

int ItemModelMain::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ItemModelMain::headerData(int, Qt::Orientation, int) const
{
    return {};
}

QVariant ItemModelMain::data(const QModelIndex &index, int role) const
{
    const _ItemNode *node = nodeFromIndex(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return node->text;
    case Qt::ToolTipRole:
        return plainToolTip(node->text); // names from phones and databases are never markup
    case Qt::DecorationRole:
        switch (node->type) {
        case NodeRootDevice:
            return resourceIcon(":res/devices.png");
        case NodeRootLocalDb:
            return resourceIcon(":res/databases.png");
        case NodeIOSDevice:
            return resourceIcon(":res/iphone.png");
        case NodeAndroidDevice:
            return resourceIcon(":res/android.png");
        case NodeLocalDb:
            return resourceIcon(":res/database.png");
        case NodeChatSession:
            return chatPicture(static_cast<const _ChatSessionItemNode *>(node)->chat);
        default:
            return {};
        }
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return {};
    }
}

_IOSDeviceItemNode *ItemModelMain::addIOSDevice(const IOSDevice &device, bool kept)
{
    auto *node = new _IOSDeviceItemNode(deviceRoot, device, kept);
    insertNode(node);
    return node;
}

_AndroidDeviceItemNode *ItemModelMain::addAndroidDevice(const AndroidDevice &device, bool kept)
{
    auto *node = new _AndroidDeviceItemNode(deviceRoot, device, kept);
    insertNode(node);
    return node;
}

_LocalDbItemNode *ItemModelMain::addLocalDb(const QString &name)
{
    auto *node = new _LocalDbItemNode(localDbRoot, name);
    insertNode(node);
    return node;
}

void ItemModelMain::addChatNodes(_AbsDBItemNode *node)
{
    if (!node)
        return;
    QList<_KikChat *> chats = node->data.chats();
    sortChats(chats);
    QList<_ItemNode *> nodes;
    nodes.reserve(chats.size());
    for (_KikChat *chat : chats)
        nodes.append(new _ChatSessionItemNode(node, chat));
    insertNodes(node, nodes);
}
