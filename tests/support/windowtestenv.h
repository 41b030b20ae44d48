#pragma once

// Only for tests that link the model library.
#include "common.h"
#include "fakeadb.h"
#include "messageboxrecorder.h"
#include "testenv.h"
#include "testwait.h"

#include <memory>

// What a test of the main window needs around it while it lives: a fresh data home, a fake adb
// whose server starts and which lists the given phones (none by default), and a recorder
// answering every message box (a test may drop it to see a real box). Everything is put back
// when it goes.
class WindowTestEnv
{
public:
    // devices: what adb lists, serial and state (none by default).
    explicit WindowTestEnv(const QList<QPair<QString, QString>> &devices = {})
    {
        resetDataDirCache();
        adb.addRule({ "start-server" }, { "* daemon started successfully\n" });
        adb.addRule({ "devices" }, { FakeAdb::deviceList(devices) });
    }

private:
    // Declared first, so it goes last: the data folder is decided afresh once the home is gone.
    struct ForgetDataDir
    {
        ~ForgetDataDir() { resetDataDirCache(); }
    } m_forget;

public:
    TestDataHome home;
    FakeAdb adb;
    std::unique_ptr<MessageBoxRecorder> boxes = std::make_unique<MessageBoxRecorder>();
};
