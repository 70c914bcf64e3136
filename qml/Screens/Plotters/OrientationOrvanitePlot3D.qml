import QtQuick 2.15
import QtQuick.Scene3D 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Input 2.15
import Qt3D.Extras 2.15
import Material 0.3
import PlottersEnum 1.0
import TrackEnum 1.0
import Scene3DSleeper 1.0
import "../../Components/3D"

// The sensor turned by its orientation at the cursor (the 6-axis quaternion of the motion
// library or of the Madgwick filter, or the 9-axis one), with its Euler angles.
ResizablePlotterItem {
    id: chart

    // The scene and its sleeper, for the tests.
    readonly property Item scene: scene3d
    readonly property alias sleeper: sleeper

    readonly property int plotId: modelEntry ? modelEntry.plotId : AvailablePlotters.KorientationOrvanit6axis
    readonly property int quaternionTrack: plotId === AvailablePlotters.KorientationOrvanit6axisMAD ? TrackIDs.DSP_QUAT_MADGWICK
                                         : plotId === AvailablePlotters.KorientationOrvanit9axis ? TrackIDs.MPU9250_FUS_Q_FUS
                                         : TrackIDs.MPU9250_FUS_Q_DMP
    property quaternion orientation: Qt.quaternion(1, 0, 0, 0)
    // The Euler angles of the orientation: x pitch, y yaw, z roll.
    readonly property var angleTexts: eulerTexts(orientation)
    readonly property alias sensorModel: sensor

    function titleFor(id) {
        if (id === AvailablePlotters.KorientationOrvanit6axisMAD)
            return qsTr("Orientation (MAD) 6-axis")
        if (id === AvailablePlotters.KorientationOrvanit9axis)
            return qsTr("Orientation 9-axis")
        return qsTr("Orientation (DMP) 6-axis")
    }

    // The three angle texts, in the order of the vector helpers: pitch about x, yaw about y,
    // roll about z.
    function eulerTexts(q) {
        var angles = helper.getEulerFromQuaternion(q)
        return [qsTr("pitch ") + angles.x.toFixed(2), qsTr("yaw ") + angles.y.toFixed(2), qsTr("roll ") + angles.z.toFixed(2)]
    }

    function readOrientation() {
        if (!measurementObject || deviceSerial.length === 0)
            return
        var v = measurementObject.getVectorSampleQML(deviceSerial, quaternionTrack, Math.max(0, Math.round(sampleNumber)))
        if (v.length >= 4)
            orientation = Qt.quaternion(v[0], v[1], v[2], v[3])
    }

    title: titleFor(plotId)
    width: dp(400)
    onSampleNumberChanged: readOrientation()
    onMeasurementObjectChanged: readOrientation()
    onOrientationChanged: sleeper.wake()

    // The scene draws only while it changes: a new orientation or the sensor's model loaded.
    Scene3DSleeper {
        id: sleeper
        scene: scene3d
        still: still
    }
    Connections {
        target: sensor
        function onMeshStatusChanged() { sleeper.wake() }
    }

    Item {
        width: chart.width
        height: dp(300)

        // The scene's last picture, shown while the scene sleeps.
        ShaderEffectSource {
            id: still
            anchors.fill: scene3d
            sourceItem: scene3d
            live: false
        }

        Scene3D {
            id: scene3d
            objectName: "orientationScene"
            anchors.fill: parent
            aspects: ["input", "logic"]
            cameraAspectRatioMode: Scene3D.AutomaticAspectRatio

            Entity {
                Camera {
                    id: camera
                    projectionType: CameraLens.PerspectiveProjection
                    fieldOfView: 45
                    aspectRatio: 16 / 9
                    nearPlane: 0.01
                    farPlane: 10000
                    position: Qt.vector3d(0, 200, 5)
                    upVector: Qt.vector3d(0, 1, 0)
                    viewCenter: Qt.vector3d(0, 0, 0)
                }

                components: [
                    RenderSettings {
                        // Every frame while awake: the sleeper stops the scene's frames once what it
                        // shows stays the same. On demand, Qt 3-D never drew the spheres it makes
                        // after the first frame, and the first picture lacked them.
                        renderPolicy: RenderSettings.Always
                        activeFrameGraph: ForwardRenderer {
                            camera: camera
                            clearColor: Qt.rgba(0, 0, 1, 0.2)
                        }
                    },
                    InputSettings {},
                    DirectionalLight {
                        color: "white"
                        intensity: 0.4
                        worldDirection: Qt.vector3d(0, -1, 0)
                    }
                ]

                SensorModel {
                    id: sensor
                    rotation: chart.orientation
                    showAxisDots: true
                }
            }
        }

        // The angles over the scene's top left corner, in the type of the page: text drawn into the
        // scene came out a few pixels high at the camera's distance.
        Column {
            objectName: "eulerAngles"
            anchors { left: parent.left; top: parent.top; margins: dp(8) }
            Repeater {
                model: chart.angleTexts
                Label {
                    text: modelData
                    font.pixelSize: dp(14)
                }
            }
        }
    }
}
