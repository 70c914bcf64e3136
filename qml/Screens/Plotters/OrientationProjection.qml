import QtQuick 2.15
import QtQuick.Scene3D 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Input 2.15
import Qt3D.Extras 2.15
import Scene3DSleeper 1.0
import "../../Components/3D"

// Where the sensor's x axis points in the horizontal plane: a red dot at length 10 from the
// white centre, following the page's orientation.
ResizablePlotterItem {
    id: chart

    // The scene and its sleeper, for the tests.
    readonly property Item scene: scene3d
    readonly property alias sleeper: sleeper

    property vector3d heading: Qt.vector3d(10, 0, 0)

    // The sensor's x axis turned by q, laid flat and scaled to length 10.
    function headingFor(q) {
        var turned = helper.rotateVectorByQuaternion(Qt.vector3d(10, 0, 0), q)
        return helper.normVectorLength(Qt.vector3d(turned.x, 0, turned.z), 10)
    }

    title: qsTr("Orientation Projection")
    width: dp(400)
    onHeadingChanged: sleeper.wake()

    // The scene draws only while the heading changes.
    Scene3DSleeper {
        id: sleeper
        scene: scene3d
        still: still
    }

    Connections {
        target: chart.plotterController
        function onNewMagOrientation(quaternion, sensorValues, earthValues) {
            chart.heading = chart.headingFor(quaternion)
        }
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
            anchors.fill: parent
            aspects: ["input", "logic"]

            Entity {
                Camera {
                    id: camera
                    projectionType: CameraLens.PerspectiveProjection
                    fieldOfView: 45
                    nearPlane: 0.1
                    farPlane: 1000
                    position: Qt.vector3d(100, 50, 100)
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
                            clearColor: "transparent"
                        }
                    },
                    InputSettings {},
                    DirectionalLight {
                        color: "white"
                        intensity: 1
                        worldDirection: Qt.vector3d(0, -1, -1)
                    }
                ]

                Dot3D { position: Qt.vector3d(0, 0, 0); color: "white"; radius: 2 }
                Dot3D { position: chart.heading; color: "red"; radius: 2 }
            }
        }
    }
}
