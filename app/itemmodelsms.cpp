#include "itemmodelsms.h"

#include "common.h"

#include <QBrush>
#include <QColor>
#include <QLocale>
#include <QPixmap>
#include <QSize>

namespace {

// The contact column: the writing member of a group, else the chat's partner.
QString contactName(const _KikMessage *message)
{
    if (message->target_user)
        return message->target_user->displayName();
    if (message->chat && message->chat->user)
        return message->chat->user->displayName();
    return QStringLiteral("Unknown");
}

} // namespace

ItemModelSms::ItemModelSms(QObject *parent)
    : QAbstractItemModel(parent)
{
}

ItemModelSms::~ItemModelSms() = default;

QModelIndex ItemModelSms::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    if (column == 0)
        return createIndex(row, 0, messages.at(row));
    return createIndex(row, column, nullptr);
}

QModelIndex ItemModelSms::parent(const QModelIndex &) const
{
    return {};
}

int ItemModelSms::rowCount(const QModelIndex &parent) const
{
    // Only the invalid parent has rows: a message row (any column) has none.
    return parent.isValid() ? 0 : int(messages.size());
}

int ItemModelSms::columnCount(const QModelIndex &) const
{
    return 4;
}

QVariant ItemModelSms::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Date");
    case 1:
        return QStringLiteral("Flag");
    case 2:
        return QStringLiteral("Contact");
    case 3:
        return QStringLiteral("Content");
    default:
        return {};
    }
}

_KikMessage *ItemModelSms::messageAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.row() >= messages.size())
        return nullptr;
    return messages.at(index.row());
}

QVariant ItemModelSms::data(const QModelIndex &index, int role) const
{
    const _KikMessage *message = messageAt(index);
    if (!message)
        return {};
    switch (role) {
    case Qt::ToolTipRole: {
        // Names and message texts come from phones and databases: never markup.
        const QVariant shown = data(index, Qt::DisplayRole);
        return shown.isValid() ? QVariant(plainToolTip(shown.toString())) : shown;
    }
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return QLocale::system().toString(message->ts, QLocale::ShortFormat);
        case 1:
            return message->was_me ? QStringLiteral("To") : QStringLiteral("From");
        case 2:
            return contactName(message);
        case 3:
            return message->summaryText();
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return {};
        return QPixmap(message->was_me ? QStringLiteral(":/res/icon_sms-sent.png")
                                       : QStringLiteral(":/res/icon_sms-receive.png"))
            .scaledToWidth(18, Qt::FastTransformation);
    case Qt::BackgroundRole:
        return QBrush(message->was_me ? QColor(245, 255, 226, 255) : QColor(255, 255, 255, 255),
            Qt::SolidPattern);
    case Qt::SizeHintRole:
        return QSize(0, 23);
    default:
        return {};
    }
}

QModelIndex ItemModelSms::indexOfRow(int row) const
{
    if (row < 0 || row >= messages.size())
        return {};
    return createIndex(row, 0, messages.at(row));
}

void ItemModelSms::setMessages(const KikMessageList &list)
{
    beginResetModel();
    messages = list;
    endResetModel();
}

void ItemModelSms::clear()
{
    setMessages({});
}
