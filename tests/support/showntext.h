#pragma once

// Only for tests that link the widgets.
#include <QString>
#include <QTextDocument>

// The characters a label or tool tip shows for text in format: the text itself when it is taken
// as plain text, else what its markup renders to.
inline QString shownText(const QString &text, Qt::TextFormat format = Qt::AutoText)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}
