import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// A page whose Tab children are shown one at a time, chosen in a tab bar under the action bar.
// Tabs may come and go (a Repeater of tabs); other children are shown as they are.
Page {
    id: tabbedPage

    default property alias pageContent: container.data
    property QtObject navDrawer: null
    property bool tabsVisible: true
    property alias selectedTabIndex: tabBar.currentIndex
    readonly property var tabs: container.tabItems

    actionBar.navDrawer: navDrawer
    actionBar.extendedContent: [
        QQC2.TabBar {
            id: tabBar
            visible: tabbedPage.tabsVisible && tabbedPage.tabs.length > 0
            width: parent ? parent.width : 0
            Material.background: Theme.primaryColor
            Material.accent: Theme.tabHighlightColor
            Material.foreground: Theme.lightDark(Theme.primaryColor, Theme.light.textColor,
                                                 Theme.dark.textColor)

            Repeater {
                model: tabbedPage.tabs
                delegate: QQC2.TabButton {
                    text: modelData.title
                    width: Math.max(implicitWidth, tabBar.width / Math.max(1, tabbedPage.tabs.length))
                }
            }
        }
    ]

    Item {
        id: container
        anchors.fill: parent

        property var tabItems: []

        function collectTabs() {
            var found = []
            for (var i = 0; i < children.length; ++i) {
                var child = children[i]
                if (child.isMaterialTab === true) {
                    child.tabIndex = found.length
                    child.tabbedPage = tabbedPage
                    found.push(child)
                }
            }
            tabItems = found
        }

        onChildrenChanged: collectTabs()
    }
}
