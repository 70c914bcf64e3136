import QtQuick 2.15
import "../../Components"

// The frame of a chart on the plot page: a section that folds away, with a close button that
// destroys the chart. The page sets the cursor (sampleNumber); the chart reads its devices from
// the entry it was opened with.
MenuCollapser {
    id: frame

    property real sampleNumber: 0
    property var modelEntry: null
    property var deviceSerials: modelEntry && modelEntry.deviceSerials ? modelEntry.deviceSerials : []
    property QtObject measurementObject: null
    // The page that opened the chart; its registers are told when the chart goes.
    property var plotterController: null
    readonly property string deviceSerial: {
        if (!modelEntry || !deviceSerials || deviceSerials.length === 0)
            return ""
        var index = modelEntry.selectedDevice !== undefined ? modelEntry.selectedDevice : 0
        return index >= 0 && index < deviceSerials.length ? String(deviceSerials[index]) : String(deviceSerials[0])
    }
    readonly property string firstDeviceSerial: deviceSerials && deviceSerials.length > 0 ? String(deviceSerials[0]) : ""

    animated: false
    showCloseButton: true
    width: parent ? parent.width : implicitWidth

    onCloseClicked: frame.destroy()
    // Every chart leaves the page's registers when it goes, closed or torn down with the page.
    Component.onDestruction: {
        if (plotterController)
            plotterController.unRegisterPlotter(frame)
    }
}
