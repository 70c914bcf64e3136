#include "QNaturalSort.h"

namespace {

// The character at a position, NUL at and beyond the end.
QChar charAt(const QString& s, int i)
{
    return i < s.size() ? s.at(i) : QChar(QChar::Null);
}

bool isDigitAt(const QString& s, int i)
{
    const QChar c = charAt(s, i);
    return !c.isNull() && c.isDigit();
}

} // namespace

int QNaturalSort::naturalCompare(
    const QString& s1, const QString& s2, Qt::CaseSensitivity caseSensitivity)
{
    int l1 = 0;
    int l2 = 0;
    // A position equal to the length still takes part (it reads as NUL), so a name that is a
    // prefix of the other is decided here, before the plain comparison.
    while (l1 <= s1.size() && l2 <= s2.size()) {
        QChar c1 = charAt(s1, l1);
        while (c1.isSpace())
            c1 = charAt(s1, ++l1);
        QChar c2 = charAt(s2, l2);
        while (c2.isSpace())
            c2 = charAt(s2, ++l2);

        if (c1.isDigit() && c2.isDigit()) {
            while (c1.digitValue() == 0)
                c1 = charAt(s1, ++l1);
            while (c2.digitValue() == 0)
                c2 = charAt(s2, ++l2);

            // The longer run of significant digits wins; equal lengths go by the first
            // differing digit.
            int result = 0;
            for (int a = l1, b = l2; a <= s1.size() && b <= s2.size(); ++a, ++b) {
                const bool digit1 = isDigitAt(s1, a);
                const bool digit2 = isDigitAt(s2, b);
                if (!digit1 && !digit2)
                    break;
                if (!digit1)
                    return -1;
                if (!digit2)
                    return 1;
                if (result == 0) {
                    if (s1.at(a) < s2.at(b))
                        result = -1;
                    else if (s1.at(a) > s2.at(b))
                        result = 1;
                }
            }
            if (result != 0)
                return result;
        }

        if (caseSensitivity == Qt::CaseInsensitive) {
            if (!c1.isLower())
                c1 = c1.toLower();
            if (!c2.isLower())
                c2 = c2.toLower();
        }
        const int order = QString::localeAwareCompare(QString(c1), QString(c2));
        if (order < 0)
            return -1;
        if (order > 0)
            return 1;
        ++l1;
        ++l2;
    }
    return QString::compare(s1, s2, caseSensitivity);
}
