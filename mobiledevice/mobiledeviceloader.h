#pragma once

// Loading of Apple's two libraries (MobileDevice and CoreFoundation) at run time and the look-up
// of their entry points by exported name. The program never links against either library; every
// entry point is looked up at the moment it is called.

#include <QString>
#include <stdexcept>

// Finds both libraries' install folders, puts them in front of PATH and loads both libraries
// by full path. True when both are loaded; on false, error holds "Failed to load (Mobile Device)
// framework.", "Failed to load (CoreFoundation) framework." or "SetEnvironmentVariable(PATH=%1)
// failed." and is otherwise left as it was. A library that loaded stays loaded; each call puts
// the two folders in front of PATH again.
bool mobiledevice_load(QString &error);

// True when both libraries are loaded.
bool mobiledevice_is_loaded();

// The address of the named entry point (or, for a data symbol, of the exported variable) in the
// MobileDevice or the CoreFoundation library; null when it is missing or the library not loaded.
void *mobiledevice_md_resolve(const char *name);
void *mobiledevice_cf_resolve(const char *name);

// One string value of the machine's settings naming an Apple install folder: the MobileDevice
// folder for "SOFTWARE\Apple Inc.\Apple Mobile Device Support", the CoreFoundation folder for
// "SOFTWARE\Apple Inc.\Apple Application Support" (value name "InstallDir"); empty when unset
// or for any other key.
QString mobiledevice_read_reg_string(const QString &keyPath, const QString &valueName);

// Typed look-ups for the places that call an entry point. The plain forms give null and log a
// warning naming the missing entry point; the ...Throw forms throw std::runtime_error naming it.
void mobiledevice_warn_missing(const char *library, const char *name);
[[noreturn]] void mobiledevice_throw_missing(const char *library, const char *name);

template <typename Fn> Fn mobiledevice_md_function(const char *name)
{
    auto fn = reinterpret_cast<Fn>(mobiledevice_md_resolve(name));
    if (!fn)
        mobiledevice_warn_missing("MobileDevice", name);
    return fn;
}

template <typename Fn> Fn mobiledevice_cf_function(const char *name)
{
    auto fn = reinterpret_cast<Fn>(mobiledevice_cf_resolve(name));
    if (!fn)
        mobiledevice_warn_missing("CoreFoundation", name);
    return fn;
}

template <typename Fn> Fn mobiledevice_md_functionThrow(const char *name)
{
    auto fn = reinterpret_cast<Fn>(mobiledevice_md_resolve(name));
    if (!fn)
        mobiledevice_throw_missing("MobileDevice", name);
    return fn;
}

template <typename Fn> Fn mobiledevice_cf_functionThrow(const char *name)
{
    auto fn = reinterpret_cast<Fn>(mobiledevice_cf_resolve(name));
    if (!fn)
        mobiledevice_throw_missing("CoreFoundation", name);
    return fn;
}
