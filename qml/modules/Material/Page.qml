import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2

// A page of the window's page stack, with an action bar on top. A page that is not the first
// on the stack shows a back button that pops it.
QQC2.Page {
    id: page

    property list<QtObject> actions
    property alias actionBar: bar
    readonly property bool canGoBack: QQC2.StackView.view !== null && QQC2.StackView.index > 0

    function goBack() {
        if (canGoBack)
            QQC2.StackView.view.pop()
    }

    background: Rectangle { color: Theme.backgroundColor }

    header: ActionBar {
        id: bar
        page: page
        title: page.title
        actions: page.actions
    }
}
