#pragma once

#include <QString>
#include <QtGlobal>

// The program's log: one UTF-8 text file per day of opening, "log-<yyyyMMdd>.txt" in the log
// folder, one line per Qt message: "(D hh:mm:ss) text" for debug, W for warning, C for
// critical, F for fatal. Lines from several threads never interleave; every line is flushed
// before the message call returns. Nothing in the log reports a failure: a message that
// cannot be written is lost.
//
// Whoever emits a message keeps secrets out of it: passwords, keys and message contents are
// never logged.

// Sets folder as the log folder, deletes all but the keepFiles last names (in byte order) of
// the folder's non-hidden files, and installs logMessageHandler as the process's message
// handler. The file of this run is opened by the first message. Calling it again closes the
// open file, so that the next message opens one in the new folder.
void initLog(const QString &folder, int keepFiles);

// The installed message handler; not called directly. Debug messages are also printed to
// standard output. A fatal message ends the process with abort() after it is written. A
// message emitted while the handler runs on the same thread (from inside the file layer) goes
// to standard error instead of waiting for itself.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
