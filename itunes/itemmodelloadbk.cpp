/*
 * Feeds the backup chooser's flat list of three columns from nodes that each hold one manifest.
 * addBackup() finds the row by date and puts a new node into the inherited roots; data() then
 * reads the cells from the node's manifest whenever the view asks.
 */
#include "itemmodelloadbk.h"

#include "backupmanifest.h"
#include "common.h"

#include <QBrush>
#include <QColor>
#include <QDir>
#include <QLocale>
#include <QPixmap>
#include <QSize>

namespace {

// Whether a is earlier than b; a missing date counts as the earliest of all.
bool isEarlier(const QDateTime &a, const QDateTime &b)
{
    // Tested first, so that of two missing dates neither is earlier than the other.
    if (!b.isValid())
        return false;
    return !a.isValid() || a < b;
}

} // namespace

ItemModelLoadBk::_BKItemNode::_BKItemNode(const QSharedPointer<BackupManifest> &manifest)
    : _ItemNode(0, manifest->displayName, nullptr)
    , manifest(manifest)
{
}

ItemModelLoadBk::_BKItemNode::~_BKItemNode() = default;

ItemModelLoadBk::ItemModelLoadBk(QObject *parent)
    : AbsTreeItemModel(parent)
{
}

ItemModelLoadBk::~ItemModelLoadBk() = default;

int ItemModelLoadBk::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant ItemModelLoadBk::data(const QModelIndex &index, int role) const
{
    // The cast relies on the nodes being _BKItemNode objects, as addBackup() creates them.
    const auto *node = static_cast<const _BKItemNode *>(nodeFromIndex(index));
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::ToolTipRole: {
        // The device name comes from the backup and the folder from the disk: never markup.
        const QVariant shown = data(index, Qt::DisplayRole);
        // An invalid display value is passed on as it is, so a column without text gets no
        // tooltip.
        return shown.isValid() ? QVariant(plainToolTip(shown.toString())) : shown;
    }
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return node->manifest->displayName;
        case 1:
            return QLocale::system().toString(node->manifest->info.Date, QLocale::ShortFormat);
        case 2:
            return node->manifest->folder.absolutePath();
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        return QPixmap(QStringLiteral(":res/iphone.png")).scaledToWidth(18, Qt::FastTransformation);
    case Qt::BackgroundRole:
        // The shade follows the row's position and not the backup: rows 0 and 2 are light grey,
        // row 1 is white.
        return QBrush(index.row() % 2 ? QColor(255, 255, 255) : QColor(250, 250, 250));
    case Qt::SizeHintRole:
        return QSize(0, 25);
    default:
        return QVariant();
    }
}

QVariant ItemModelLoadBk::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QStringLiteral("Name");
    case 1:
        return QStringLiteral("Backup Date");
    case 2:
        return QStringLiteral("Path");
    default:
        return QVariant();
    }
}

ItemModelLoadBk::_BKItemNode *ItemModelLoadBk::addBackup(
    const QSharedPointer<BackupManifest> &manifest)
{
    const QDateTime &date = manifest->info.Date;
    int row = 0;
    // With rows dated 10 May, 8 May and undated, a new backup of 8 May passes the first two and
    // stops at the undated one, so it becomes row 2. An undated backup passes every row and lands
    // at the end.
    while (row < roots.size()
        && !isEarlier(static_cast<const _BKItemNode *>(roots.at(row))->manifest->info.Date, date))
        ++row;
    auto *node = new _BKItemNode(manifest);
    // The view must be told the final row before roots changes, and endInsertRows() must follow
    // the change.
    beginInsertRows(QModelIndex(), row, row);
    roots.insert(row, node);
    endInsertRows();
    return node;
}
