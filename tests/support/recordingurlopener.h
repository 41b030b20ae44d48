#pragma once

// Only for tests that link the os library (or the model library, which links it).
#include "desktopopen.h"

#include <QList>
#include <QUrl>

// Records every URL the program would hand to the desktop, instead of opening it, while it
// lives; answers with success. Restores the opener installed before when it goes.
class RecordingUrlOpener
{
public:
    RecordingUrlOpener()
    {
        m_previous = Os::setUrlOpener([this](const QUrl &url) {
            m_urls.append(url);
            return true;
        });
    }
    ~RecordingUrlOpener() { Os::setUrlOpener(std::move(m_previous)); }
    RecordingUrlOpener(const RecordingUrlOpener &) = delete;
    RecordingUrlOpener &operator=(const RecordingUrlOpener &) = delete;

    const QList<QUrl> &urls() const { return m_urls; }

private:
    Os::UrlOpener m_previous;
    QList<QUrl> m_urls;
};
