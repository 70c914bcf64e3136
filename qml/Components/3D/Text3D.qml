import QtQuick 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// An extruded text, lying flat for a camera that looks down (turned by -90 degrees about X).
Entity {
    id: label

    property string text
    property vector3d position: Qt.vector3d(0, 0, 0)
    property color color: "#202020"

    ExtrudedTextMesh { id: mesh; text: label.text; depth: 1; font.pointSize: 20 }
    PhongMaterial { id: material; diffuse: label.color; ambient: label.color }
    Transform {
        id: transform
        translation: label.position
        scale: 2
        rotationX: -90
    }

    components: [mesh, material, transform]
}
