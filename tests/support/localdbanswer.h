#pragma once

// Only for tests that link the app library.
#include "localdbselform.h"
#include "whenmodal.h"

#include <QComboBox>
#include <QString>
#include <functional>

// Answers the next local-database name dialog with name (an empty name cancels it); proposed
// gets what the dialog proposed, and meanwhile runs while the dialog is still open.
inline void answerName(QObject *context, const QString &name, QString *proposed = nullptr,
    std::function<void()> meanwhile = {})
{
    whenModal<LocalDbSelForm>(context, [=](LocalDbSelForm *form) {
        auto *combo = form->findChild<QComboBox *>("cbLocalDbNames");
        if (proposed)
            *proposed = combo->currentText();
        if (meanwhile)
            meanwhile();
        if (name.isEmpty()) {
            form->done(QDialog::Rejected);
            return;
        }
        combo->setEditText(name);
        form->onBtnOkPress();
    });
}
