import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3
import MerelKitAttributeEnum 1.0
import "../../Dialogs"

// A window of its own for one processed kit of an activity measurement: the dashboard and the
// detailed data. It hands the measurement and the kit to every plot page that registers with
// it and asks them to replot when the measurement's data is loaded or processed anew. Several
// may be open at once, one per kit.
ApplicationWindow {
    id: merelPlotWindow
    objectName: "merelPlotterWindow"

    property QtObject measurementObj: null
    property string selectedKitID: ""
    // The kit's hip sensor, whose processed tracks the pages show.
    property string deviceSerial: ""
    property real plotterDetailLength: 1000000
    property var zoomLevels: [2000000, 1500000, 1000000, 500000, 100000]
    property var plotterControllers: []
    readonly property alias explanationDialog: explanation
    readonly property alias dashboard: dashboardPage
    readonly property alias detailDataPlot: detailPage
    readonly property alias tabbedPage: tabs

    signal requestReplot()

    function readDeviceSerial() {
        if (typeof kitInMeasurementModel === "undefined" || !kitInMeasurementModel || selectedKitID.length === 0) {
            deviceSerial = ""
            return
        }
        deviceSerial = String(kitInMeasurementModel.getKitAttributeQML(selectedKitID, MerelKitAttribute.ATTR_HIP_SERIAL))
    }

    function configure(page) {
        readDeviceSerial()
        page.measurementObj = measurementObj
        page.selectedKitID = selectedKitID
        page.deviceSerial = deviceSerial
        if (typeof kitInMeasurementModel !== "undefined" && kitInMeasurementModel)
            page.kitName = String(kitInMeasurementModel.getKitAttributeQML(selectedKitID, MerelKitAttribute.ATTR_KIT_NAME))
        page.initMerel(merelPlotWindow)
        if (typeof page.merelSetup === "function")
            page.merelSetup()
    }

    // A page joins the window; without a measurement nothing is registered. The pages are set
    // up together once the window's own properties are all set.
    function registerPlotterController(page) {
        if (!measurementObj || plotterControllers.indexOf(page) >= 0)
            return false
        var pages = plotterControllers
        pages.push(page)
        plotterControllers = pages
        setupLater.restart()
        return true
    }

    function setupPages() {
        for (var i = 0; i < plotterControllers.length; ++i)
            configure(plotterControllers[i])
        requestReplot()
    }

    function leavePages() {
        for (var i = 0; i < plotterControllers.length; ++i)
            plotterControllers[i].leave()
    }

    title: helper.nameHostSoftware() + " " + qsTr("Visualization")
    visible: true
    minimumWidth: Math.min(dp(1000), Screen.width - 100)
    minimumHeight: Math.min(dp(800), Screen.height - 100)
    width: minimumWidth
    height: minimumHeight
    theme.primaryColor: "#424756"
    theme.accentColor: "#4d784e"
    theme.tabHighlightColor: "white"

    onSelectedKitIDChanged: {
        readDeviceSerial()
        if (plotterControllers.length > 0)
            setupLater.restart()
    }
    // A window made before its measurement takes its pages once the measurement comes.
    onMeasurementObjChanged: {
        if (measurementObj) {
            registerPlotterController(dashboardPage)
            registerPlotterController(detailPage)
        }
    }
    onClosing: leavePages()
    Component.onCompleted: readDeviceSerial()
    Component.onDestruction: leavePages()

    Timer {
        id: setupLater
        interval: 0
        onTriggered: merelPlotWindow.setupPages()
    }

    Connections {
        target: merelPlotWindow.measurementObj
        function onLoadedMeasurementDataFromDisk() { merelPlotWindow.requestReplot() }
        function onSignalProcessingComplete() { merelPlotWindow.requestReplot() }
    }

    DialogFunctionExplanation {
        id: explanation
        objectName: "plotterExplanation"
    }

    initialPage: TabbedPage {
        id: tabs
        objectName: "plotterWindowTabs"
        actionBar.customContent: Row {
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            spacing: dp(8)
            leftPadding: dp(8)

            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/qml/images/imagelogo_100.png"
                width: dp(30)
                height: dp(30)
                sourceSize: Qt.size(100, 100)
            }

            Label {
                objectName: "plotterWindowTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: helper.nameHostSoftware() + " " + qsTr("Visualization")
                style: "headline"
                color: "white"
            }
        }

        Tab {
            title: qsTr("Dashboard")
            Dashboard {
                id: dashboardPage
                anchors.fill: parent
                plotWindow: merelPlotWindow
            }
        }

        Tab {
            title: qsTr("Detailed Data")
            DetailDataPlot {
                id: detailPage
                anchors.fill: parent
                plotWindow: merelPlotWindow
            }
        }
    }
}
