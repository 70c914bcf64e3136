import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3

// A scrolling area that loads one screen in the background the first time it is shown and
// keeps it; a progress circle turns while the screen loads.
Flickable {
    id: area

    property url source
    property bool shown: true
    property bool everShown: false
    readonly property Item screen: loader.item

    clip: true
    contentWidth: width
    contentHeight: Math.max(loader.item ? loader.item.implicitHeight + 40 : 0, height)
    boundsBehavior: Flickable.StopAtBounds
    QQC2.ScrollBar.vertical: QQC2.ScrollBar {}

    onShownChanged: {
        if (shown)
            everShown = true
    }
    Component.onCompleted: everShown = shown

    Loader {
        id: loader
        width: area.width
        asynchronous: true
        active: area.everShown && area.source.toString().length > 0
        source: area.source
        visible: status === Loader.Ready
    }

    ProgressCircle {
        x: (area.width - width) / 2
        y: (area.height - height) / 2
        visible: loader.status === Loader.Loading
        indeterminate: true
    }
}
