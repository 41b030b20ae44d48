#pragma once

// Only for tests that link the model library.
#include "filedialog.h"

#include <QList>
#include <QStringList>

// Answers every file dialog of the program while it lives, instead of showing it, and keeps
// what was asked. Answers queued with setNextAnswer are used first, in order; without one a
// dialog answers as if cancelled (""). Restores the responder installed before when it goes.
class FileDialogRecorder
{
public:
    FileDialogRecorder()
    {
        m_previous = setFileDialogResponder([this](const FileDialogCall &call) {
            m_calls.append(call);
            return m_answers.isEmpty() ? QString() : m_answers.takeFirst();
        });
    }
    ~FileDialogRecorder() { setFileDialogResponder(std::move(m_previous)); }
    FileDialogRecorder(const FileDialogRecorder &) = delete;
    FileDialogRecorder &operator=(const FileDialogRecorder &) = delete;

    void setNextAnswer(const QString &path) { m_answers.append(path); }
    const QList<FileDialogCall> &calls() const { return m_calls; }

private:
    FileDialogResponder m_previous;
    QStringList m_answers;
    QList<FileDialogCall> m_calls;
};
