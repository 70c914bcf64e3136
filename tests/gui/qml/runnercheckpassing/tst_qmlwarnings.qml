import QtQuick 2.15
import QtTest 1.2

// A kind of the runner check's test case that makes no warning and passes: the runner check's
// failure expression must see it (tst_qmlscripts_failureExpressionCatches).
Item {
    width: 200
    height: 200

    TestCase {
        name: "QmlWarnings"
        when: windowShown

        function test_quiet() { verify(true) }
    }
}
