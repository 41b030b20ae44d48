// A chat whose display name is far longer than a file name may be: its file name is cut to 255
// bytes of UTF-8.
#include "exportmessagesthread.h"
#include "growthbench.h"
#include "kikfixture.h"

namespace {

double run(int scale)
{
    KikFixture fx;
    const QString piece = QStringLiteral("Ann ") + QChar(0x00E9) + QChar(0x20AC)
        + QString::fromUcs4(U"\U0001F600") + QLatin1Char(' ');
    _KikChat *chat = fx.addChat(fx.addUser(QStringLiteral("a@x"), piece.repeated(25000 * scale)));
    QString name;
    const double seconds = growth::timed([&] {
        UsedFileNames used;
        name = ExportMessagesThread::chatFileName(chat, QStringLiteral(".html"), used);
    });
    return name.isEmpty() ? -1 : seconds;
}

static growth::Register shape(
    { "chat_name_cut", "one chat name of 200,000 characters cut to 255 bytes", run });

} // namespace
