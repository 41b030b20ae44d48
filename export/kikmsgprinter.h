#pragma once

#include "kikentity.h"

#include <QObject>

class QPrinter;

// Prints messages through the print preview: an A4 portrait printer with margins of 20 points
// (the system's printer, or PDF output when there is none), a modal preview titled "Print
// Messages" that draws the messages in message order with the page painter whenever it asks for
// pages. Nothing is printed unless the user prints from the preview. GUI thread only; the
// messages must outlive the object.
class KikMsgPrinter : public QObject
{
    Q_OBJECT

public:
    explicit KikMsgPrinter(QObject *parent = nullptr);
    ~KikMsgPrinter() override;

    // Sorts the messages, runs the preview and returns when it is closed.
    void print(KikMessageList messages);

public slots:
    // Draws every message onto printer from page 1.
    void onPaintRequested(QPrinter *printer);

private:
    KikMessageList messages;
};
