import QtQuick 2.15
import Material 0.3
import Material.ListItems 0.1 as ListItem

// The start page of an edition: one tab per section screen, or, on a small screen, a
// navigation drawer that lists the sections and one area that shows the chosen one.
TabbedPage {
    id: page

    property var sectionTitles: []
    property var basicComponents: []
    property url selectedComponent
    property bool drawerEnabled: false
    property int maxActionsWithDrawer: 3
    property int maxActions: 4

    signal sectionChosen(url component)

    actionBar.maxActionCount: drawerEnabled ? maxActionsWithDrawer : maxActions
    tabsVisible: !drawerEnabled
    navDrawer: drawer

    NavigationDrawer {
        id: drawer
        enabled: page.drawerEnabled

        Flickable {
            anchors.fill: parent
            contentHeight: sections.height
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: sections
                width: parent.width

                Repeater {
                    model: page.sectionTitles
                    delegate: ListItem.Standard {
                        text: modelData
                        selected: page.basicComponents[index] === page.selectedComponent
                        onClicked: {
                            page.sectionChosen(page.basicComponents[index])
                            drawer.close()
                        }
                    }
                }
            }
        }
    }

    Repeater {
        model: page.basicComponents.length
        delegate: Tab {
            id: tab
            title: page.sectionTitles[index] !== undefined ? page.sectionTitles[index] : ""

            ScreenArea {
                anchors.fill: parent
                source: page.basicComponents[index]
                shown: tab.selected
            }
        }
    }

    ScreenArea {
        objectName: "drawerArea"
        anchors.fill: parent
        visible: page.drawerEnabled
        shown: page.drawerEnabled
        source: page.selectedComponent
    }
}
