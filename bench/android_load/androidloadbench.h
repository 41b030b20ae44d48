#pragma once

// What the Android benchmarks share: the loader's queries for the sqlite3 CLI.

#include "benchutil.h"

namespace androidbench {

inline const char *const loaderQueries
    = "select * from KIKcontactsTable;"
      "select m.*, c._id as user_id, c2._id as member_id from memberTable as m inner join "
      "KIKcontactsTable as c on m.group_id=c.jid inner join KIKcontactsTable as c2 on "
      "m.member_jid=c2.jid;"
      "select m.*, c1._id as target_id, c2._id as chat_id from messagesTable as m inner join "
      "KIKcontactsTable as c2 on m.bin_id=c2.jid left join KIKcontactsTable as c1 on "
      "m.partner_jid=c1.jid;"
      "select * from KIKContentTable;"
      "select * from KIKContentURITable order by content_id asc;";

} // namespace androidbench
