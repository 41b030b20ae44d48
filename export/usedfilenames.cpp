#include "usedfilenames.h"

namespace {

// Names equal ignoring case get the same key: the comparison folds each unit outside a
// surrogate pair on its own, as done here. Surrogates all get one key unit, which only puts more
// names in one bucket; the comparison inside the bucket decides.
QString bucketKey(const QString &name)
{
    QString key(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        key[i] = c.isSurrogate() ? QChar(0xD800) : c.toCaseFolded();
    }
    return key;
}

} // namespace

bool UsedFileNames::contains(const QString &name) const
{
    const auto bucket = m_names.constFind(bucketKey(name));
    return bucket != m_names.constEnd() && bucket->contains(name, Qt::CaseInsensitive);
}

void UsedFileNames::add(const QString &name)
{
    m_names[bucketKey(name)].append(name);
}

int &UsedFileNames::nextNumber(const QString &base, const QString &suffix)
{
    return m_next[qMakePair(base, suffix)];
}
