#pragma once

// Only for tests that link the model library.
#include "filedialog.h"

#include <QList>
#include <QPair>
#include <QStringList>

// Answers every file dialog of the program while it lives, instead of showing it, and keeps
// what was asked. Answers queued with setNextAnswer are used first, in order; without one a
// dialog answers as if cancelled (""). An answer may name the file type chosen with the path.
// Restores the responder installed before when it goes.
class FileDialogRecorder
{
public:
    FileDialogRecorder()
    {
        m_previous = setFileDialogResponder([this](const FileDialogCall &call) {
            m_calls.append(call);
            if (m_answers.isEmpty())
                return QString();
            const auto answer = m_answers.takeFirst();
            if (call.selectedFilter)
                *call.selectedFilter = answer.second;
            return answer.first;
        });
    }
    ~FileDialogRecorder() { setFileDialogResponder(std::move(m_previous)); }
    FileDialogRecorder(const FileDialogRecorder &) = delete;
    FileDialogRecorder &operator=(const FileDialogRecorder &) = delete;

    void setNextAnswer(const QString &path, const QString &filter = QString())
    {
        m_answers.append({ path, filter });
    }
    const QList<FileDialogCall> &calls() const { return m_calls; }

private:
    FileDialogResponder m_previous;
    QList<QPair<QString, QString>> m_answers; // path, file type
    QList<FileDialogCall> m_calls;
};
