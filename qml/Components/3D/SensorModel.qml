import QtQuick 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// The sensor's housing, turned by a quaternion, with a red, green and blue dot at 25 units
// along its x, y and z axes.
Entity {
    id: sensor

    property quaternion rotation: Qt.quaternion(1, 0, 0, 0)
    property vector3d translation: Qt.vector3d(0, 0, 0)
    property real scale: 1
    property bool showAxisDots: true
    readonly property int meshStatus: mesh.status

    Mesh { id: mesh; source: "qrc:/qml/3dModels/Orvanite.obj" }
    PhongMaterial { id: grey; diffuse: "#9e9e9e"; ambient: "#505050" }
    Transform {
        id: transform
        rotation: sensor.rotation
        translation: sensor.translation
        scale: sensor.scale
    }

    components: [mesh, grey, transform]

    Dot3D { enabled: sensor.showAxisDots; position: Qt.vector3d(25, 0, 0); color: "red" }
    Dot3D { enabled: sensor.showAxisDots; position: Qt.vector3d(0, 25, 0); color: "green" }
    Dot3D { enabled: sensor.showAxisDots; position: Qt.vector3d(0, 0, 25); color: "blue" }
}
