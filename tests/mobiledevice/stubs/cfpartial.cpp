// A CoreFoundation library that lacks most entry points, for the tests of what callers do when
// one is missing.
extern "C" __attribute__((visibility("default"))) unsigned long CFNullGetTypeID(void)
{
    return 1;
}

extern "C" __attribute__((visibility("default"))) unsigned long CFGetTypeID(const void *)
{
    return 1;
}

extern "C" __attribute__((visibility("default"))) void CFRelease(const void *)
{
}
