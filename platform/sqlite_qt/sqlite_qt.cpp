/*
 * Supplies the compiled-in number that start-up compares with 7.
 */
#include "sqlite_qt.h"

int sqlite_qt_version()
{
    return 7;
}
