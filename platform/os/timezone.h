#pragma once

namespace Os {

// Called once at start-up before any thread starts: when TZ is unset, points it at the
// system's zone file. Without it the C library re-reads /etc/localtime for every local-time
// conversion, which dominates loading a large message history. The cost: a change of the
// system's time zone while the program runs is seen only at its next start. Returns true
// when TZ was set here.
bool pinLocalTimeZone();

} // namespace Os
