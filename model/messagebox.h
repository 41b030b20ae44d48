#pragma once

#include <QList>
#include <QString>
#include <functional>

// The application style sheet, the program's one message box with its wrappers, and the error
// report sent to the maker's web service. GUI thread only (sendErrorReport excepted).

// The application style sheet (the resource ":style.css"), read on the first successful call
// and kept. Empty when the resource cannot be read; the next call tries again. Every dialog,
// the main window and every message box apply it.
QString styleSheet();

// Shows a modal, frameless, draggable, styled box titled with the product title. icon is a
// QMessageBox::Icon value (1 information, 2 warning, 3 critical, 4 question); buttons is a mask
// of which only Yes, No, Ok and Cancel are used, added in that order. Returns the
// QMessageBox::StandardButton of the button pressed (what exec() returns). text may hold rich
// text. When a responder is installed (setMessageBoxResponder), it answers instead.
int messageBox(int icon, const QString &text, int buttons);

// One button of a box with buttons of its own: its text and its QMessageBox::ButtonRole.
struct MessageBoxButton
{
    QString text;
    int role;
};

// Shows a box like messageBox(), with buttons of the given texts and roles (added in order)
// instead of standard ones. Returns the role of the button pressed; a box closed without a
// button (Escape) answers with its reject button, or with its only button when it has one.
// When a responder is installed, it answers instead, with a role.
int messageBoxWithButtons(int icon, const QString &text, const QList<MessageBoxButton> &buttons);

// messageBox(information, text, Ok).
void showInformation(const QString &text);
// messageBox(warning, text, Ok).
void showWarning(const QString &text);
// messageBox(question, text, Yes|No); true only when Yes was pressed.
bool showQuestion(const QString &text);
// The error box "An Error Occurred. <br/><br/>message<br/><br/> Or you can contact <support
// address> for help." with Ok; after it closes, sendErrorReport(message). message never holds
// a password or key.
void showError(const QString &message);
// messageBox(critical, text, Ok), then sendErrorReport(text).
void showCritical(const QString &text);

// One form field of the error report: Base64 of value's UTF-8 bytes with "/" turned into "!"
// and "=" into "-" ("a" gives "YQ--").
QString encodeReportField(const QString &value);

// Posts the error report "prod=…&ver=…&err=…" to <web host>/err_report.php and returns at
// once. Line-break tags in message become CR LF and "<", ">" are escaped before encoding.
// Nothing is sent when the web host setting is empty; the reply is never read and a failure
// is silent. Called from another thread, the post is handed to the GUI thread.
void sendErrorReport(const QString &message);

// Test seam. When a responder is installed, messageBox() and messageBoxWithButtons() do not
// show anything: they pass the box to the responder and return its answer (a
// QMessageBox::StandardButton value, or for a box with buttons of its own a
// QMessageBox::ButtonRole). An empty responder restores the real boxes. Returns the responder
// installed before.
struct MessageBoxCall
{
    int icon;
    QString text;
    int buttons; // standard buttons; 0 for a box with buttons of its own
    QList<MessageBoxButton> customButtons = {};
};
using MessageBoxResponder = std::function<int(const MessageBoxCall &call)>;
MessageBoxResponder setMessageBoxResponder(MessageBoxResponder responder);
