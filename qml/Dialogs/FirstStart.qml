import QtQuick 2.15
import Material 0.3

// Welcome of the activity-monitoring edition on its first start.
Dialog {
    id: dialog

    title: qsTr("Welcome to Orvani MEREL")
    minimumWidth: dp(600)
    dismissOnTap: false
    negativeButtonText: ""
    positiveButtonText: qsTr("Done")

    Image {
        anchors.horizontalCenter: parent.horizontalCenter
        source: "qrc:/qml/images/Orvani.png"
        width: dp(250)
        fillMode: Image.PreserveAspectFit
    }

    Label {
        text: qsTr("First Steps")
        style: "subheading"
        color: Theme.accentColor
    }

    Label {
        width: parent.width
        wrapMode: Text.Wrap
        text: qsTr("Congratulations on your Orvani MEREL installation! Orvani MEREL collects the activity data of soldiers with minimum effort for the operator. Please get in touch with us for the definition of your kits and for any questions.")
    }

    Label {
        text: qsTr("Sample Data")
        style: "subheading"
        color: Theme.accentColor
    }

    Label {
        width: parent.width
        wrapMode: Text.Wrap
        text: qsTr("To quickly have an impression on how Orvani MEREL works, we provide sample data of real soldier measurements to be imported and visualized. You always can delete this data later on.")
    }

    // Offered at first only while the sample data has never been imported: data the user
    // deleted again comes back only when asked for.
    CheckBox {
        id: importSampleDataBox
        objectName: "importSampleData"
        text: qsTr("Import sample data")
        checked: String(helper.getSetting("Gui/SampleDataImported")) !== "true"
    }

    CheckBox {
        id: showOnNextStart
        objectName: "showOnNextStart"
        text: qsTr("Show on next start")
        checked: true
    }

    // The window shows the import's progress and its outcome, failure included, from here on.
    signal importRequested()

    // The choice is stored first: whatever the import does, the welcome keeps its word.
    onAccepted: {
        helper.setSetting("Gui/GuiShowWelcomeScreen", showOnNextStart.checked ? "true" : "false")
        if (importSampleDataBox.checked)
            importRequested()
    }
}
