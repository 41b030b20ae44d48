#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>

// The file names handed out in one folder, matched ignoring letter case as QString::compare
// does, and for each base name the number of its "(n)" to try next, so that handing out many
// names alike takes time linear in their number.
class UsedFileNames
{
public:
    // True when a name equal to `name` ignoring case was added.
    bool contains(const QString &name) const;
    void add(const QString &name);
    // The lowest "(n)" number worth trying for base and suffix: every lower one (0 being no
    // number) gave a name that is taken. The caller raises it past the number it takes.
    int &nextNumber(const QString &base, const QString &suffix);

private:
    QHash<QString, QStringList> m_names; // by a key that names equal ignoring case share
    QHash<QPair<QString, QString>, int> m_next;
};
