/*
 * Every form ends in the QString operator, which passes the text to the test's logAndDebug() or,
 * without a test, drops it.
 */
#include "Test/TestLogger.h"

#include "Test/TestCase.h"

TestLogger& TestLogger::operator<<(QChar c)
{
    return *this << QString(c);
}

TestLogger& TestLogger::operator<<(const char* text)
{
    return *this << QString::fromUtf8(text);
}

TestLogger& TestLogger::operator<<(const QString& text)
{
    if (tc)
        tc->logAndDebug(text);
    return *this;
}

TestLogger& TestLogger::operator<<(quint64 number)
{
    return *this << QString::number(number);
}
