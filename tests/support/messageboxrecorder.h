#pragma once

// Only for tests that link the model library.
#include "messagebox.h"

#include <QList>
#include <QMessageBox>

// Answers every message box of the program while it lives, instead of showing it, and keeps
// what was asked. Answers queued with setNextAnswer are used first, in order (a role for a box
// with buttons of its own); without one, a box answers as if closed with Escape: Cancel, else
// No, else Ok when the box has it; a box with buttons of its own answers with its reject role,
// or with the role of its only button.
// Restores the responder installed before when it goes.
class MessageBoxRecorder
{
public:
    MessageBoxRecorder()
    {
        m_previous = setMessageBoxResponder([this](const MessageBoxCall &call) {
            m_calls.append(call);
            if (!m_answers.isEmpty())
                return m_answers.takeFirst();
            if (!call.customButtons.isEmpty()) {
                for (const MessageBoxButton &button : call.customButtons) {
                    if (button.role == QMessageBox::RejectRole)
                        return button.role;
                }
                return call.customButtons.size() == 1 ? call.customButtons.first().role
                                                      : int(QMessageBox::InvalidRole);
            }
            for (int button :
                { int(QMessageBox::Cancel), int(QMessageBox::No), int(QMessageBox::Ok) }) {
                if (call.buttons & button)
                    return button;
            }
            return int(QMessageBox::NoButton);
        });
    }
    ~MessageBoxRecorder() { setMessageBoxResponder(std::move(m_previous)); }
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;

    void setNextAnswer(int button) { m_answers.append(button); }
    const QList<MessageBoxCall> &calls() const { return m_calls; }
    void clear() { m_calls.clear(); }

private:
    MessageBoxResponder m_previous;
    QList<int> m_answers;
    QList<MessageBoxCall> m_calls;
};
