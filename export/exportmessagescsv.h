#pragma once

#include "textfileexport.h"

// Comma-separated values with the header "date,send,user,content": the time as
// "yyyy-MM-dd hh:mm:ss", 1 for sent and 0 for received, exportUserName (an empty field when
// there is none) and the one-line summary; fields quoted by csvField.
class ExportMessagesCsv : public TextFileExport
{
public:
    explicit ExportMessagesCsv(const QString &path);
    void writeItem(_KikMessage *message) override;

protected:
    void writeHeader() override;
};

// value with every double quote doubled, wrapped in double quotes when it holds a comma, a
// line feed, a carriage return or a double quote.
QString csvField(const QString &value);
