import QtQuick 2.15

// One tab of a TabbedPage; visible while it is the selected tab and the tabs are shown.
Item {
    property string title
    readonly property bool isMaterialTab: true
    property int tabIndex: -1
    property Item tabbedPage: null
    readonly property bool selected: tabbedPage !== null && tabbedPage.tabsVisible
                                     && tabbedPage.selectedTabIndex === tabIndex

    anchors.fill: parent
    visible: selected
}
