#pragma once

#include "fakecompanion.h"
#include "simpleprotocol.h"

#include <functional>

// While it lives, the program's companion sessions listen on free loopback ports (where the
// fake companion connects) and give up after idleLimitMs without a byte; the former settings
// come back when it goes.
class FakeSessionSettings
{
public:
    explicit FakeSessionSettings(int idleLimitMs = 5000)
        : m_oldProvider(
            simpleprotocol::setSessionPortProvider([] { return FakeCompanion::freePort(); }))
        , m_oldIdle(simpleprotocol::setIdleLimit(idleLimitMs))
    {
    }
    ~FakeSessionSettings()
    {
        simpleprotocol::setIdleLimit(m_oldIdle);
        simpleprotocol::setSessionPortProvider(m_oldProvider);
    }
    FakeSessionSettings(const FakeSessionSettings &) = delete;
    FakeSessionSettings &operator=(const FakeSessionSettings &) = delete;

private:
    std::function<int()> m_oldProvider;
    int m_oldIdle = 0;
};
