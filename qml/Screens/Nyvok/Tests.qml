import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import TestCaseEnum 1.0
import ResultCodeEnum 1.0
import "../"

// The built-in self-tests and the bulk device commands around them: the feature tool, the
// functions for every connected sensor, the combined sequence, one button per test, and the
// device list. A running test's button blinks; a finished one turns green when it passed and
// red otherwise, until its next result.
Item {
    id: testsScreen
    objectName: "testsScreen"

    property var buttonsById: ({})
    property var activeButton: null
    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0
    readonly property alias confirmDialog: confirm
    readonly property var sequence: [TestType.TcManyProcessings, TestType.TcManySmallMessages,
        TestType.TcUploadFlashPages, TestType.TcSetupRecordUpload, TestType.TcInvalidAddressRange]

    function runTests(ids) {
        if (!testController)
            return
        for (var i = 0; i < ids.length; ++i)
            testController.scheduleNewTestCase(ids[i])
        testController.startTesting()
    }

    function onTestCase(testCase, result) {
        var button = buttonsById[testCase]
        // A test without a button here changes nothing.
        if (!button)
            return
        if (result === ResultCode.RESULT_RUNNING) {
            blink.stop()
            if (activeButton)
                activeButton.textColor = "black"
            activeButton = button
            blink.restart()
            return
        }
        if (activeButton === button) {
            blink.stop()
            button.textColor = "black"
            activeButton = null
        }
        button.backgroundColor = result === ResultCode.RESULT_PASS ? "yellowgreen" : "red"
    }

    // Commands that change every connected sensor for good (data gone, restarted, switched
    // off) are confirmed first: a slip of the mouse must not cost a day's recordings.
    function askToConfirm(title, text, action) {
        confirm.title = title
        confirm.text = text
        confirm.action = action
        confirm.show()
    }

    implicitHeight: column.implicitHeight + dp(32)

    Component.onCompleted: {
        if (testController)
            testController.testCaseSignal.connect(onTestCase)
    }
    Component.onDestruction: {
        if (testController)
            testController.testCaseSignal.disconnect(onTestCase)
    }

    SequentialAnimation {
        id: blink
        loops: Animation.Infinite
        ColorAnimation { target: testsScreen.activeButton; property: "textColor"; to: "gold"; duration: 500 }
        ColorAnimation { target: testsScreen.activeButton; property: "textColor"; to: "black"; duration: 500 }
    }

    component TestButton: Button {
        id: testButton
        property int testId: 0
        property color backgroundColor: "#e0e0e0"
        objectName: "testButton_" + testId
        text: qsTr("Test")
        elevation: 1
        textColor: "black"
        background: Rectangle { color: testButton.backgroundColor; radius: dp(2) }
        onClicked: testsScreen.runTests([testId])
        Component.onCompleted: testsScreen.buttonsById[testId] = testButton
    }

    component Section: Label {
        style: "title"
        Layout.topMargin: dp(8)
    }

    ColumnLayout {
        id: column
        x: testsScreen.sideMargin + dp(16)
        y: dp(16)
        width: testsScreen.width - 2 * x
        spacing: dp(8)

        CheckBox {
            id: featureToolSwitch
            objectName: "showFeatureTool"
            text: qsTr("Show Feature Tool")
        }
        DeviceFeaturesView {
            visible: featureToolSwitch.checked
        }

        Section { text: qsTr("Functions") }
        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: dp(16)

            Label { text: qsTr("Set Feature") }
            // The feature's controls wrap in a narrow window instead of running past its edge.
            Flow {
                id: featureRow
                objectName: "featureRow"
                Layout.fillWidth: true
                spacing: dp(4)
                MenuField {
                    id: featureMenu
                    objectName: "featureMenu"
                    width: Math.min(dp(260), featureRow.width)
                    model: {
                        var names = []
                        for (var i = 0; i < 32; ++i) {
                            var name = helper ? String(helper.featureIndexToString(i)) : ""
                            names.push(i + ": " + (name.indexOf("FEATURE_") === 0 ? name.substring(8) : name))
                        }
                        return names
                    }
                }
                MenuField {
                    id: featureValue
                    objectName: "featureValue"
                    width: dp(100)
                    model: ["false", "true"]
                }
                Button {
                    objectName: "setFeatureButton"
                    text: qsTr("Set")
                    onClicked: if (setupController) setupController.setFeature(featureMenu.selectedIndex, featureValue.selectedIndex === 1)
                }
                Button {
                    objectName: "storeSettingsButton"
                    text: qsTr("Store Settings")
                    onClicked: if (setupController) setupController.storeSettings()
                }
            }

            Label { text: qsTr("Delete Measurement Data") }
            Button {
                objectName: "deleteAllButton"
                text: qsTr("Delete")
                onClicked: testsScreen.askToConfirm(qsTr("Delete Measurement Data"),
                    qsTr("Delete the measurement data on all online devices?"),
                    function() { if (setupController) setupController.deleteAllMeasurements() })
            }

            Label { text: qsTr("Reboot all devices") }
            Button {
                objectName: "rebootAllButton"
                text: qsTr("Reboot")
                onClicked: testsScreen.askToConfirm(qsTr("Reboot all devices"),
                    qsTr("Reboot all online devices? Running recordings end."),
                    function() { if (setupController) setupController.rebootAllDevicesToFirmware() })
            }

            Label { text: qsTr("Poweroff all devices") }
            Button {
                objectName: "powerOffAllButton"
                text: qsTr("Poweroff")
                onClicked: testsScreen.askToConfirm(qsTr("Poweroff all devices"),
                    qsTr("Switch all online devices off? Running recordings end."),
                    function() { if (setupController) setupController.powerOffAllDevices() })
            }
        }

        Section { text: qsTr("Combined Tests") }
        RowLayout {
            Label { text: qsTr("Run Test Sequence"); Layout.preferredWidth: dp(200) }
            Button {
                objectName: "testSequenceButton"
                text: qsTr("Test")
                onClicked: testsScreen.runTests(testsScreen.sequence)
            }
        }

        Section { text: qsTr("Individual Test") }
        GridLayout {
            columns: 2
            columnSpacing: dp(16)
            Label { text: "MEREL BigData"; Layout.preferredWidth: dp(200) }
            TestButton { testId: TestType.TcBigDataMEREL }
            Label { text: "MEREL " }
            TestButton { testId: TestType.TcMEREL }
            Label { text: "Many Processings " }
            TestButton { testId: TestType.TcManyProcessings }
            Label { text: "Many small messages" }
            TestButton { testId: TestType.TcManySmallMessages; text: qsTr("Test Many Small") }
            Label { text: "Many flash pages" }
            TestButton { testId: TestType.TcUploadFlashPages }
            Label { text: "Record and Upload" }
            TestButton { testId: TestType.TcSetupRecordUpload }
            Label { text: "Invalid address range" }
            TestButton { testId: TestType.TcInvalidAddressRange }
            Label { text: "Data loading" }
            TestButton { testId: TestType.TcLoadingTimes }
        }

        DevicesListModifyable {
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            isEmbedded: true
            showOfflineDevices: false
        }
    }

    Dialog {
        id: confirm
        objectName: "confirmDeviceCommand"

        property string text
        property var action: null

        positiveButtonText: qsTr("Yes")
        negativeButtonText: qsTr("Cancel")
        onAccepted: {
            var run = action
            action = null
            if (run)
                run()
        }
        onRejected: action = null

        Label {
            objectName: "confirmText"
            text: confirm.text
            wrapMode: Text.Wrap
            width: parent.width
        }
    }
}
