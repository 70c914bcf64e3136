import Qt3D.Core 2.15
import Qt3D.Extras 2.15

// The four plain colours of the 3-D views.
Entity {
    property alias white: whiteMaterial
    property alias red: redMaterial
    property alias green: greenMaterial
    property alias blue: blueMaterial

    PhongMaterial { id: whiteMaterial; diffuse: "white"; ambient: "#808080" }
    PhongMaterial { id: redMaterial; diffuse: "red"; ambient: "#800000" }
    PhongMaterial { id: greenMaterial; diffuse: "green"; ambient: "#004000" }
    PhongMaterial { id: blueMaterial; diffuse: "blue"; ambient: "#000080" }
}
