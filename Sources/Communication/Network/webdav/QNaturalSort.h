#pragma once

#include <QString>

// Digit-aware comparison of names, as people sort them: "file2" before "file10". A run of
// digits counts as one number (leading zeros skipped; the longer run of significant digits is
// the larger number), white space is skipped, single characters otherwise compare by the
// system locale's collation. Names still equal after that are ordered by a plain comparison,
// so "a01" and "a1", or "x 1" and "x1", never compare equal. Pure: no state, any thread.
class QNaturalSort
{
public:
    // Negative, zero or positive as s1 orders before, with or after s2.
    static int naturalCompare(const QString& s1, const QString& s2,
        Qt::CaseSensitivity caseSensitivity = Qt::CaseSensitive);
};
