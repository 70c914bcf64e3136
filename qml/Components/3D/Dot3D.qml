import QtQuick 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15

// A coloured ball at a position.
Entity {
    id: dot

    property vector3d position: Qt.vector3d(0, 0, 0)
    property real radius: 5
    property color color: "white"

    SphereMesh { id: mesh; radius: dot.radius; rings: 12; slices: 12 }
    PhongMaterial { id: material; diffuse: dot.color; ambient: Qt.darker(dot.color, 2) }
    Transform { id: transform; translation: dot.position }

    components: [mesh, material, transform]
}
