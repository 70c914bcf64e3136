import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import "qrc:/qml/Dialogs"
import "qrc:/qml/Components"

// The progress dialog of the main window while the sample data comes in, as the first-start
// dialog asks for it: under way, never a failure, and at its end finished without a failure's
// button beside its own.
Item {
    id: root
    width: 900
    height: 1000

    DialogActiveTask {
        id: dialogIO
        showActions: false
    }

    Snackbar {
        id: snackbar
    }

    ProgressHandlers {
        id: handlers
        progressDialog: dialogIO
        snackbar: snackbar
        followIO: true
        // Long enough to look at the finished dialog before it goes.
        ioCloseDelay: 60000
    }

    SignalSpy {
        id: io
        target: notificationHub
        signalName: "progressIO"
    }

    TestCase {
        name: "SampleImport"
        when: windowShown

        function cleanup() {
            testSupport.provideSampleData(false)
            dialogIO.close()
            tryCompare(dialogIO, "visible", false)
            io.clear()
            testSupport.drainWorkers()
        }

        // The buttons the dialog shows, by text.
        function shownButtons() {
            var shown = []
            if (!dialogIO.hasActions)
                return shown
            for (var button of [dialogIO.negativeButton, dialogIO.positiveButton]) {
                if (button.visible)
                    shown.push(button.text)
            }
            return shown
        }

        function test_importEndsWithOneDone() {
            verify(testSupport.provideSampleData(true))
            measurementController.loadSampleData()
            tryVerify(function() { return io.count > 0 && io.signalArguments[io.count - 1][1] === 1 }, 60000)
            for (var i = 0; i < io.count; ++i)
                verify(io.signalArguments[i][1] !== -1, io.signalArguments[i][0])
            verify(dialogIO.visible)
            compare(dialogIO.taskProgressLabel.text, "Ready")
            compare(dialogIO.taskProgressValue.text, "100%")
            // The main window's dialog has no button row: finished, it closes by itself.
            compare(shownButtons(), [])
        }

        // A task shown as failed that then ends: its one "Done" stays, none is added.
        function test_finishAfterAFailureHasOneDone() {
            notificationHub.progressIO("Working", 2)
            tryCompare(dialogIO, "opened", true)
            notificationHub.progressIO("Something went wrong", -1)
            compare(shownButtons(), ["Done"])
            notificationHub.progressIO("Ready", 1)
            compare(shownButtons(), ["Done"])
        }
    }
}
