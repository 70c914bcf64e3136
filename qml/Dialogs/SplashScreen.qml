import QtQuick 2.15
import QtQuick.Window 2.15

// The edition's splash image, centred on the screen for timeoutInterval ms.
Window {
    id: splash

    property int timeoutInterval: 2000
    signal timeout()

    flags: Qt.SplashScreen | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    color: "transparent"
    width: image.implicitWidth
    height: image.implicitHeight
    x: (Screen.width - width) / 2
    y: (Screen.height - height) / 2
    visible: true

    Image {
        id: image
        source: "../Screens/" + helper.getAppCodeName() + "/splash_" + helper.getAppCodeName() + ".png"
    }

    Timer {
        interval: splash.timeoutInterval
        running: true
        onTriggered: {
            splash.hide()
            splash.timeout()
        }
    }
}
