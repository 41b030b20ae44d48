// A stand-in for the MobileDevice library in loader tests: one exported symbol, so that a test
// can tell that this very file was loaded.
extern "C" __attribute__((visibility("default"))) int vintelbar_md_stub_marker(void)
{
    return 4242;
}
