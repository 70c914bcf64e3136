import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Layouts 1.15

// The bar on top of a page: navigation button (drawer or back), title or custom content, up to
// maxActionCount action buttons and an overflow menu with the rest, and an optional extension
// below (the tab bar of a tabbed page).
Rectangle {
    id: bar

    property Item page
    property string title
    property list<QtObject> actions
    property int maxActionCount: 3
    // Replaces the title when set.
    property Item customContent: null
    property alias extendedContent: extension.data
    property QtObject navDrawer: null

    readonly property var visibleActions: {
        var shown = []
        for (var i = 0; i < actions.length; ++i) {
            if (actions[i].visible)
                shown.push(actions[i])
        }
        return shown
    }
    readonly property var barActions: visibleActions.slice(0, maxActionCount)
    readonly property var overflowActions: visibleActions.slice(maxActionCount)

    onCustomContentChanged: {
        if (customContent)
            customContent.parent = customHolder
    }

    implicitHeight: dp(56) + extension.implicitHeight
    color: Theme.primaryColor

    RowLayout {
        height: dp(56)
        anchors { left: parent.left; right: parent.right; leftMargin: dp(8); rightMargin: dp(8) }
        spacing: dp(8)

        IconButton {
            visible: bar.page !== null && bar.page.canGoBack === true
            iconName: "navigation/arrow_back"
            color: Theme.lightDark(bar.color, Theme.light.iconColor, Theme.dark.iconColor)
            onClicked: bar.page.goBack()
        }

        IconButton {
            visible: bar.navDrawer !== null && bar.navDrawer.enabled
                && !(bar.page !== null && bar.page.canGoBack === true)
            iconName: "navigation/menu"
            color: Theme.lightDark(bar.color, Theme.light.iconColor, Theme.dark.iconColor)
            onClicked: bar.navDrawer.open()
        }

        Label {
            visible: bar.customContent === null
            Layout.fillWidth: true
            Layout.leftMargin: dp(8)
            text: bar.title
            style: "title"
            elide: Text.ElideRight
            color: Theme.lightDark(bar.color, Theme.light.textColor, Theme.dark.textColor)
        }

        Item {
            id: customHolder
            visible: bar.customContent !== null
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Repeater {
            model: bar.barActions
            delegate: IconButton {
                materialAction: modelData
                color: Theme.lightDark(bar.color, Theme.light.iconColor, Theme.dark.iconColor)
            }
        }

        IconButton {
            id: overflowButton
            visible: bar.overflowActions.length > 0
            iconName: "navigation/more_vert"
            color: Theme.lightDark(bar.color, Theme.light.iconColor, Theme.dark.iconColor)
            onClicked: overflowMenu.open()

            QQC2.Menu {
                id: overflowMenu
                y: overflowButton.height
            }

            Instantiator {
                model: bar.overflowActions
                delegate: QQC2.MenuItem {
                    text: modelData.name
                    enabled: modelData.enabled
                    onTriggered: modelData.trigger(overflowButton)
                }
                onObjectAdded: overflowMenu.insertItem(index, object)
                onObjectRemoved: overflowMenu.removeItem(object)
            }
        }
    }

    Column {
        id: extension
        y: dp(56)
        width: parent.width
    }
}
