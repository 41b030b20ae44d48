#pragma once

#include "kikentity.h"

#include <QAbstractItemModel>

// The flat model of the message list: one row per message, four columns (date, direction,
// contact, content). The messages are not owned: they belong to a data set that must outlive
// the list the model holds (the main window empties the list before it drops a data set).
// Qt's own sort() does nothing here; the main window sorts and calls setMessages. GUI thread
// only.
class ItemModelSms : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit ItemModelSms(QObject *parent = nullptr);
    ~ItemModelSms() override;

    // Column 0 indexes carry the row's message as internal pointer, the others none.
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    // "Date", "Flag", "Contact", "Content" (fixed English texts).
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The column-0 index of row, or the invalid index outside the list.
    QModelIndex indexOfRow(int row) const;
    // Replaces the list (a model reset: every view forgets its selection and current index).
    void setMessages(const KikMessageList &list);
    void clear();
    // The list, row i being element i.
    const KikMessageList &messageList() const { return messages; }

    // The message of an index of this model (any column); null for the invalid index.
    _KikMessage *messageAt(const QModelIndex &index) const;

private:
    KikMessageList messages;
};
