#pragma once

#include "kikentity.h"

#include <QObject>
#include <QString>
#include <QUrl>

class KikBubblePage;
class QWebEngineView;

// The chat pane: the messages of the message list drawn as bubbles in a web view, 50 a page.
// It keeps the list (whose messages it does not own: they belong to the data set the caller
// keeps alive), renders one page at a time with the installation folder as base address, scrolls
// to an anchor once a page has loaded, and handles every link of the page: the paging links,
// local files inside the program's data folder or private temporary folder (opened when they
// are pictures or media, else offered for saving; any other file link is only logged), attachment
// links ("atta:", copied into the private temporary folder under their recorded suffix and then
// opened or saved) and web links (http and https only, opened in the browser). GUI thread only.
// Works without a view as well: pages are then only built (lastPageHtml).
class KikBubbleViewMgr : public QObject
{
    Q_OBJECT

public:
    explicit KikBubbleViewMgr(QObject *parent = nullptr);
    ~KikBubbleViewMgr() override;

    // Draws into `view` (not owned) from now on: gives it the bubble page object, whose link
    // clicks come to onLinkClicked, and scrolls after each of its loads. Called once.
    void setWebView(QWebEngineView *view);

    // The page shown (from 1; 0 for an empty list), the number of pages, the anchor scrolled to
    // after the next load ("start", "end" or "sms_<_id>"), and the text of the page last built.
    int currentPage() const { return page; }
    int numberOfPages() const { return pageCount; }
    QString pendingAnchor() const { return anchor; }
    QString lastPageHtml() const { return m_html; }

public slots:
    // Shows `list` from its first page; an empty list blanks the view.
    void showBubble(KikMessageList list);
    // The view finished loading a page: scrolls to the pending anchor (also after a failure).
    void onLoadFinish(bool ok);
    // A link of the page was followed (invoked by name as well).
    void onLinkClicked(QUrl url);
    void firstPage();
    // The page before, scrolled to its end; nothing on the first page.
    void previousPage();
    // The page after, from its start; nothing on the last page.
    void nextPage();
    // The last page, scrolled to its end.
    void lastPage();
    // Turns to the page of the message at `row` of the list and scrolls to it; nothing for a row
    // outside the list.
    void scrollToPos(int row);

private:
    void renderPage(int p);
    void scrollToAnchor();
    void openLocalFile(const QString &path);
    void openAttachment(const QUrl &url);
    void saveAttachment(const QString &source);

    QWebEngineView *view = nullptr;
    KikMessageList messages;
    int page = 0;
    int pageCount = 0;
    QString anchor;
    KikBubblePage *m_page = nullptr; // owned by the view
    QString m_html;
};

// Copies `source` to `target` for "Save Attachment": nothing to do (and true) when both name the
// same file; otherwise the copy is written beside the target under a temporary name and renamed
// over it, so an existing target stays whole until the new copy is complete. False when the
// source cannot be read or the target cannot be written.
bool copyAttachmentFile(const QString &source, const QString &target);
