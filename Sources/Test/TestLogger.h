#pragma once

#include <QChar>
#include <QString>

class TestCase;

// Writes pieces of a test's log line: each piece goes to the test's log and the debug output.
class TestLogger
{
public:
    explicit TestLogger(TestCase* testCase)
        : tc(testCase)
    {
    }

    TestLogger& operator<<(QChar c);
    TestLogger& operator<<(const char* text);
    TestLogger& operator<<(const QString& text);
    TestLogger& operator<<(quint64 number);

private:
    TestCase* tc;
};
