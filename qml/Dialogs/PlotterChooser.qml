import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3
import AppEnum 1.0

// The charts a user can open on the plot page: one card per offered entry of the page's chart
// catalogue, for the device chosen in the "Device:" menu. A click hands the page a new entry
// (addPlotter) that carries the catalogue entry's identity and the chosen device.
Dialog {
    id: chooser

    property var plotterModel: null
    property QtObject measurementObj: null
    // The devices offered in the menu (roles "DeviceLabel" and "Name").
    property var deviceModel: null
    // The device a chart is opened for when no device model is given (the page's device).
    property string defaultDeviceSerial: ""
    readonly property alias deviceMenu: menu
    // Rebuilt whenever the catalogue's flags may have changed.
    property var offered: []

    signal addPlotter(var entry)

    function refresh() {
        offered = plotterModel ? plotterModel.offeredIndices() : []
    }

    // The serials of the device model, in its order; the default device without a model.
    function deviceSerials() {
        if (!deviceModel || !deviceModel.getSerials)
            return defaultDeviceSerial.length > 0 ? [defaultDeviceSerial] : []
        var serials = deviceModel.getSerials()
        var out = []
        for (var i = 0; i < serials.length; ++i)
            out.push(serials[i])
        return out
    }

    // A new entry for the page from catalogue row index, for the device chosen in the menu.
    function entryFor(index) {
        var source = plotterModel.get(index)
        var processors = []
        for (var i = 0; source.processorIds && i < source.processorIds.count; ++i)
            processors.push(source.processorIds.get(i).value)
        return {
            name: source.name,
            plotId: source.plotId,
            plotterType: source.plotterType,
            processorIds: processors,
            qmlFileName: source.qmlFileName,
            deviceSerials: deviceSerials(),
            selectedDevice: Math.max(menu.currentIndex, 0),
            deviceLabel: menu.currentText
        }
    }

    function choose(index) {
        addPlotter(entryFor(index))
        refresh()
    }

    // Where the page's own device stands in the menu (serials compared as numbers, whatever
    // their case or leading zeros); the first device when it is not there.
    function plottedDeviceIndex() {
        var serials = deviceSerials()
        var plotted = parseInt(defaultDeviceSerial, 16)
        for (var i = 0; !isNaN(plotted) && i < serials.length; ++i) {
            if (parseInt(String(serials[i]), 16) === plotted)
                return i
        }
        return 0
    }

    // The general-recording edition offers the devices of the measurement's first kit, with
    // the device the page plots chosen.
    function useMeasurementDevices() {
        if (selectedApp !== OrvaniApp.VANTU || !measurementObj || !kitInMeasurementModel)
            return
        var kit = kitInMeasurementModel.getKitByIdString(measurementObj.getFirstKitIdInMeasurementString())
        if (kit && kit.getDevicesModel) {
            deviceModel = kit.getDevicesModel()
            menu.currentIndex = plottedDeviceIndex()
        }
    }

    onMeasurementObjChanged: useMeasurementDevices()
    onDefaultDeviceSerialChanged: {
        if (deviceModel)
            menu.currentIndex = plottedDeviceIndex()
    }
    onAboutToShow: refresh()

    title: qsTr("Available Plotters")
    minimumWidth: dp(460)
    height: parent ? parent.height / 2 : dp(400)
    negativeButtonText: ""
    positiveButtonText: qsTr("Done")

    Row {
        spacing: dp(8)
        Label {
            text: qsTr("Device:")
            anchors.verticalCenter: parent.verticalCenter
        }
        MenuField {
            id: menu
            objectName: "deviceMenu"
            model: chooser.deviceModel
            textRole: "DeviceLabel"
            valueRole: "Name"
        }
    }

    Flow {
        id: cards
        objectName: "plotterCards"
        width: parent.width
        spacing: dp(8)

        Repeater {
            model: chooser.offered
            delegate: Card {
                id: card
                objectName: "plotterCard"
                width: dp(200)
                height: dp(50)
                color: hover.containsMouse ? Theme.backgroundColor : "white"
                readonly property string name: chooser.plotterModel.get(modelData).name

                Row {
                    anchors { left: parent.left; leftMargin: dp(8); right: parent.right; rightMargin: dp(4); verticalCenter: parent.verticalCenter }
                    spacing: dp(8)
                    Icon {
                        id: cardIcon
                        name: chooser.plotterModel.get(modelData).iconName
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    // Long names take a second line rather than losing their end.
                    Label {
                        objectName: "plotterName"
                        text: card.name
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - cardIcon.width - parent.spacing
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        lineHeight: 0.9
                    }
                }
                MouseArea {
                    id: hover
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: chooser.choose(modelData)
                }
            }
        }
    }
}
