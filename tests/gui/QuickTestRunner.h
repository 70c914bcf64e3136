#pragma once

class QObject;

namespace OrvaniTest {

// Runs the QML test files (tst_*.qml) of `dir` as quick_test_main_with_setup does, calling the
// setup's applicationAvailable(), qmlEngineAvailable(QQmlEngine*) and cleanupTestCase() slots
// as it calls them, and holds them to what the C++ tests are held to: a warning or error nobody
// declared (OrvaniTest::expectMessage, allowMessage) fails the test function it came in. That
// covers what the QML engine reports (a TypeError or ReferenceError in a binding or a handler,
// a binding loop, an unresolved id) and what the screens and the program's objects log. What
// comes outside a test function (while a file loads, on a worker thread) fails the run at its
// end, named. Qt Quick Test's ignoreWarning() does not reach this handler: a QML test declares
// an expected warning through its setup (the dialogs' testSupport.expectWarning).
int runQuickTest(int argc, char** argv, const char* name, const char* dir, QObject* setup);

} // namespace OrvaniTest
