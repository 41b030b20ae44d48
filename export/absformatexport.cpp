#include "absformatexport.h"

#include "kikentity.h"

QString exportUserName(const _KikMessage *message)
{
    if (!message->chat || !message->chat->user)
        return QString();
    if (message->chat->user->is_group && message->target_user)
        return message->target_user->displayName();
    return message->chat->user->displayName();
}
