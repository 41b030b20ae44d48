#pragma once

// Only for tests that link Qt WebEngine.
#include "testwait.h"

#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>
#include <optional>

// The value of script run in the application world of page (out of reach of the page's own
// content, whose scripts may be off), or the text "<no answer>" when none came within the window
// tests' wait.
inline QVariant runInPage(QWebEnginePage *page, const QString &script)
{
    // Shared with the callback: an answer that comes after the wait has ended still lands.
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
        [answer](const QVariant &value) { *answer = value; });
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, kWindowWaitMs))
        return QStringLiteral("<no answer>");
    return **answer;
}

// The addresses of the pictures of page's document that have not arrived whole (still loading,
// missing or broken), separated by spaces; empty once every one of them shows.
inline QString missingPictures(QWebEnginePage *page)
{
    return runInPage(page,
        QStringLiteral("Array.from(document.images).filter(i => !i.complete || i.naturalWidth == 0)"
                       ".map(i => i.src).join(' ')"))
        .toString();
}
