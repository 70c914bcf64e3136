import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import TestCaseEnum 1.0
import ResultCodeEnum 1.0

// The built-in self-tests: one button per test, the combined sequence, and the device controls
// the tests need around them. A running test's button blinks; a finished one turns green when
// it passed and red otherwise.
Item {
    id: testsScreen
    objectName: "testsScreen"

    property var buttonsById: ({})
    property var activeButton: null

    function runTest(id) {
        if (!testController)
            return
        testController.scheduleNewTestCase(id)
        testController.startTesting()
    }

    function runSequence() {
        if (!testController)
            return
        var ids = [TestType.TcManyProcessings, TestType.TcManySmallMessages, TestType.TcUploadFlashPages,
                   TestType.TcSetupRecordUpload, TestType.TcInvalidAddressRange]
        for (var i = 0; i < ids.length; ++i)
            testController.scheduleNewTestCase(ids[i])
        testController.startTesting()
    }

    function onTestCase(testCase, result) {
        var button = buttonsById[testCase]
        if (result === ResultCode.RESULT_RUNNING) {
            activeButton = button ? button : null
            blink.restart()
            return
        }
        blink.stop()
        if (activeButton)
            activeButton.textColor = "black"
        if (button)
            button.backgroundColor = result === ResultCode.RESULT_PASS ? "yellowgreen" : "red"
    }

    Component.onCompleted: {
        if (testController)
            testController.testCaseSignal.connect(onTestCase)
    }

    SequentialAnimation {
        id: blink
        loops: Animation.Infinite
        ColorAnimation { target: testsScreen.activeButton; property: "textColor"; to: "gold"; duration: 500 }
        ColorAnimation { target: testsScreen.activeButton; property: "textColor"; to: "black"; duration: 500 }
    }

    component TestButton: Button {
        property int testId: 0
        property color textColor: "black"
        property color backgroundColor: "lightgrey"
        text: "Test"
        contentItem: Label { text: parent.text; color: parent.textColor; horizontalAlignment: Text.AlignHCenter }
        background: Rectangle { color: parent.backgroundColor; radius: 2 }
        onClicked: testsScreen.runTest(testId)
        Component.onCompleted: testsScreen.buttonsById[testId] = this
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 8

            Label { text: "Individual Test"; font.bold: true }
            GridLayout {
                columns: 2
                Label { text: "MEREL BigData" }
                TestButton { testId: TestType.TcBigDataMEREL }
                Label { text: "MEREL " }
                TestButton { testId: TestType.TcMEREL }
                Label { text: "Many Processings " }
                TestButton { testId: TestType.TcManyProcessings }
                Label { text: "Many small messages" }
                TestButton { testId: TestType.TcManySmallMessages; text: "Test Many Small" }
                Label { text: "Many flash pages" }
                TestButton { testId: TestType.TcUploadFlashPages }
                Label { text: "Record and Upload" }
                TestButton { testId: TestType.TcSetupRecordUpload }
                Label { text: "Invalid address range" }
                TestButton { testId: TestType.TcInvalidAddressRange }
                Label { text: "Data loading" }
                TestButton { testId: TestType.TcLoadingTimes }
            }

            Label { text: "Combined Tests"; font.bold: true }
            RowLayout {
                Label { text: "Run Test Sequence" }
                Button { text: "Test"; onClicked: testsScreen.runSequence() }
            }

            Label { text: "Devices"; font.bold: true }
            RowLayout {
                SpinBox { id: featureIndex; from: 0; to: 31 }
                CheckBox { id: featureValue; text: "on" }
                Button {
                    text: "Set Feature"
                    onClicked: if (setupController) setupController.setFeature(featureIndex.value, featureValue.checked)
                }
                Button { text: "Store Settings"; onClicked: if (setupController) setupController.storeSettings() }
            }
            RowLayout {
                Button {
                    text: "Delete measurement data"
                    onClicked: if (setupController) setupController.deleteMeasurementsOnAllDevices()
                }
                Button { text: "Reboot"; onClicked: if (setupController) setupController.rebootAllDevicesToFirmware() }
                Button { text: "Power off"; onClicked: if (setupController) setupController.powerOffAllDevices() }
            }
        }
    }
}
