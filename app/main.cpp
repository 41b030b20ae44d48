#include "startup.h"
#include "timezone.h"

int main(int argc, char **argv)
{
    // Before any thread starts: local-time conversions stop re-reading the zone file.
    Os::pinLocalTimeZone();
    return runProgram(argc, argv);
}
