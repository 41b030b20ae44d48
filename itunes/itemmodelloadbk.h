#pragma once

#include "abstreeitemmodel.h"

#include <QSharedPointer>

class BackupManifest;

// The list of the backup chooser: one row per backup (no child rows), newest backup first, with
// the columns "Name" (display name and a phone icon), "Backup Date" (the locale's short date and
// time) and "Path" (the backup folder). Rows are only ever added. GUI thread only.
class ItemModelLoadBk : public AbsTreeItemModel
{
    Q_OBJECT

public:
    // One row. Holds a reference to its manifest, so the manifest lives as long as the row or
    // any copy a caller keeps.
    class _BKItemNode : public AbsTreeItemModel::_ItemNode
    {
    public:
        explicit _BKItemNode(const QSharedPointer<BackupManifest> &manifest);
        ~_BKItemNode() override;

        QSharedPointer<BackupManifest> manifest;
    };

    explicit ItemModelLoadBk(QObject *parent = nullptr);
    ~ItemModelLoadBk() override;

    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Inserts a row for manifest (whose Manifest.plist is read) before the first row with an
    // earlier date, so that a backup dated like rows already listed goes below them; a backup
    // without a date goes after every dated one. Returns the new node, owned by the model.
    _BKItemNode *addBackup(const QSharedPointer<BackupManifest> &manifest);
};
