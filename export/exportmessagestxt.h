#pragma once

#include "textfileexport.h"

// Plain text in columns: "Date" (30 wide, the local short date and time), "Flag" (6: "To" for
// sent, "From" for received), "Name" (40: exportUserName) and "Message" (the one-line summary,
// carriage returns removed, line feeds as spaces). A longer value pushes the rest of its row
// to the right; nothing is cut.
class ExportMessagesTxt : public TextFileExport
{
public:
    explicit ExportMessagesTxt(const QString &path);
    void writeItem(_KikMessage *message) override;

protected:
    void writeHeader() override;
};
