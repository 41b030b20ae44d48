#pragma once

#include "kikpagelayout.h"

#include <QImage>
#include <QPainter>
#include <QRect>

class QPrinter;
struct _KikMessage;

// Draws messages as chat bubbles on the pages of a printer (the print preview and the PDF
// export), laid out by KikPageLayout: a light grey background and the page number at the foot
// of every page, each bubble rendered once into an image from the nine-part pictures in the
// installation folder's "kikbb" and drawn with one image draw.
//
// Held by value; call begin first, then drawMessage for each message in order, then end. The
// printer is not owned and must outlive the painting. One thread at a time.
struct _KikMsgPainter
{
    QPrinter *printer = nullptr;
    QPainter painter;
    KikPageLayout layout;
    int paintedPage = 0; // the page painted on; 0 before begin

    // Starts painting on printer and draws page 1's background and number. Returns false (and
    // draws nothing) when painting cannot start, for instance a PDF file that cannot be created.
    bool begin(QPrinter *printer);
    // Draws one message below the previous one, starting new pages as the layout asks.
    void drawMessage(const _KikMessage *message);
    // Ends painting; false when the printer could not complete its output.
    bool end();

    // The content rectangle of a printer's pages: its page rectangle inset by its margins in
    // points, used as device units.
    static QRect contentRect(QPrinter *printer);
    // One bubble of the layout as an image of its size.
    static QImage renderBubble(const PageItem &item);

private:
    void startPage();
};

// Stretches a nine-part picture (01 top left ... 09 bottom right) over area: corners at their
// slice sizes, edges stretched along one side, the centre along both.
void drawNineSlice(QPainter *painter, const QRect &area, const QImage pictures[9], int top,
    int right, int bottom, int left);
