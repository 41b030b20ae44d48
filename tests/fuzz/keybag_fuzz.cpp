// Feeds arbitrary bytes to the keybag parser and unlocks the result with a fixed password.
#include "keybag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray blob(reinterpret_cast<const char *>(data), qsizetype(size));
    _KeybagMaps keybag = parseKeybag(blob);
    (void)keybagUnsupportedText(keybag);
    // Keep each run short: the iteration count is the input's to choose.
    if (tagUInt32(keybag.header, QStringLiteral("ITER")) <= 64) {
        unlockKeybag("password", keybag);
        for (auto it = keybag.classes.begin(); it != keybag.classes.end(); ++it)
            (void)unwrapFileKey(keybag, it.key(), blob.left(40));
    }
    wipeKeybagKeys(keybag);
    return 0;
}
