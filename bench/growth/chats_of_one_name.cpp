// Chats that all come out under one name (contacts without a name are all "unknown-chat"): each
// gets the next free "(n)".
#include "exportmessagesthread.h"
#include "growthbench.h"
#include "kikfixture.h"

namespace {

double run(int scale)
{
    KikFixture fx;
    QList<_KikChat *> chats;
    for (int i = 0; i < 10000 * scale; ++i)
        chats << fx.addChat(nullptr);
    QString last;
    const double seconds = growth::timed([&] {
        UsedFileNames used;
        for (const _KikChat *chat : std::as_const(chats))
            last = ExportMessagesThread::chatFileName(chat, QStringLiteral(".html"), used);
    });
    return last.isEmpty() ? -1 : seconds;
}

static growth::Register shape(
    { "chats_of_one_name", "10,000 chats without a name get file names", run });

} // namespace
