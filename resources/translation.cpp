/*
 * Loads the embedded translation into a translator parented to the application object, which
 * deletes it at the end.
 */
#include "translation.h"

#include <QCoreApplication>
#include <QTranslator>

bool installTranslation()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/en.qm"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
