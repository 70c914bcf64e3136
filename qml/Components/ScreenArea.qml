import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3

// A scrolling area that loads one screen in the background the first time it is shown and
// keeps it; a progress circle turns while the screen loads. Another source chosen while a screen
// is still being made (a section picked in the drawer) is loaded once that screen is made: a
// screen dropped half-made can leave a control's indicator, background or content begun by a
// binding and never finished, which the engine counts as a creation in progress until it goes.
Flickable {
    id: area

    property url source
    property bool shown: true
    property bool everShown: false
    // The source the loader was given last; it takes the chosen one unless it is making a screen.
    property url loaderSource
    // The screen of the chosen source, once it is made.
    readonly property Item screen: loaderSource.toString() === source.toString() ? loader.item : null

    function followSource() {
        if (loader.status !== Loader.Loading)
            loaderSource = source
    }

    clip: true
    contentWidth: width
    contentHeight: Math.max(loader.item ? loader.item.implicitHeight + 40 : 0, height)
    boundsBehavior: Flickable.StopAtBounds
    QQC2.ScrollBar.vertical: QQC2.ScrollBar {}

    onShownChanged: {
        if (shown)
            everShown = true
    }
    onSourceChanged: followSource()
    Component.onCompleted: {
        everShown = shown
        followSource()
    }

    Loader {
        id: loader
        width: area.width
        asynchronous: true
        active: area.everShown && area.loaderSource.toString().length > 0
        source: area.loaderSource
        visible: status === Loader.Ready && area.screen !== null
        // Not from within the loader's own report: it is still finishing the screen it made.
        onStatusChanged: {
            if (status !== Loader.Loading && area.loaderSource.toString() !== area.source.toString())
                Qt.callLater(area.followSource)
        }
    }

    ProgressCircle {
        x: (area.width - width) / 2
        y: (area.height - height) / 2
        visible: loader.status === Loader.Loading || (loader.status === Loader.Ready && area.screen === null)
        indeterminate: true
    }
}
