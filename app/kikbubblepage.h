#pragma once

#include <QList>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

// The web page of the bubble view. It never navigates on its own: a click on any link is
// refused and reported through linkClicked, so that the program decides what a link does.
// JavaScript of the page is off, links of unknown schemes are never handed to the desktop
// (nor to the program: only http, https, file and the attachment scheme "atta" reach it), and
// only the program's own loads (setHtml, or the page file it names) are let through.
// The program runs its own scripts in the application world (runScript).
class KikBubblePage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit KikBubblePage(QObject *parent = nullptr);
    // Removes the page file of the last large page.
    ~KikBubblePage() override;

    // Shows `html` with `baseUrl` as the base of its relative references. Pages whose data URL
    // would pass the web engine's 2 MB limit are written to a file of the private temporary
    // folder (with a <base> element) and loaded from there.
    void showHtml(const QString &html, const QUrl &baseUrl);
    // Runs `script` in the application world, out of reach of the page's own content.
    void runScript(const QString &script);

    // Whether showHtml of this text goes through a file.
    static bool needsFile(const QByteArray &utf8);

signals:
    // A page of the program finished loading (ok = it loaded). Unlike loadFinished, not sent
    // for the link clicks the page refuses.
    void pageLoaded(bool ok);
    // A link the user (or a script of the program) followed; the page did not navigate. Sent
    // once the web engine is done with the refused navigation, in click order.
    void linkClicked(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    void deliverClicks();

    QList<QUrl> m_pendingClicks; // refused link clicks not yet handed to the program
    QTimer m_clickTimer;
    QUrl m_pageFileUrl; // the file of the last large page, the one file load allowed
    QString m_pageFile;
};
