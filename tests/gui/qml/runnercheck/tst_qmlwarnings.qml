import QtQuick 2.15
import QtTest 1.2

// Each test function makes QML that reports an error or warning and checks nothing else: run by
// tst_qmlscripts, every one of them must fail (the ctest entry tst_qmlscripts_failsOnQmlWarnings
// reads the totals), or a QML fault could pass a QML test unseen.
Item {
    id: root
    width: 200
    height: 200

    Component {
        id: readsUndefined
        Item { property var nothing; width: nothing.length }
    }
    Component {
        id: callsOnUndefined
        Item { property var nothing; Component.onCompleted: nothing.trim() }
    }
    Component {
        id: callsNoFunction
        Item { property var list: []; Component.onCompleted: list.noSuchCall() }
    }
    Component {
        id: unresolvedId
        Item { width: noSuchItem.width }
    }
    Component {
        id: bindingLoop
        Item { id: box; width: box.height + 1; height: box.width + 1 }
    }
    Component {
        id: warns
        Item { Component.onCompleted: console.warn("a screen warns") }
    }

    TestCase {
        name: "QmlWarnings"
        when: windowShown

        function make(component) {
            var made = component.createObject(root)
            verify(made)
            made.destroy()
        }

        function test_propertyOfUndefined() { make(readsUndefined) }
        function test_methodOfUndefined() { make(callsOnUndefined) }
        function test_notAFunction() { make(callsNoFunction) }
        function test_unresolvedId() { make(unresolvedId) }
        function test_bindingLoop() { make(bindingLoop) }
        function test_consoleWarning() { make(warns) }
    }
}
