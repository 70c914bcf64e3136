import QtQuick 2.15
import QtTest 1.2

// The drawn artwork is compiled in where the screens look for it, and loads.
Item {
    id: root
    width: 400
    height: 400

    Component {
        id: imageComponent
        Image {}
    }

    TestCase {
        name: "Artwork"
        when: windowShown

        // What the row set going on the worker threads runs before the next row starts.
        function cleanup() {
            testSupport.drainWorkers()
        }

        function test_imageLoads_data() {
            return [
                { tag: "left foot set", source: "qrc:/qml/Screens/RILKO/images/left_set.png" },
                { tag: "left foot unset", source: "qrc:/qml/Screens/RILKO/images/left_unset.png" },
                { tag: "right foot set", source: "qrc:/qml/Screens/RILKO/images/right_set.png" },
                { tag: "right foot unset", source: "qrc:/qml/Screens/RILKO/images/right_unset.png" },
                { tag: "pitch", source: "qrc:/qml/Screens/GORAL/images/field.svg" },
                { tag: "logo", source: "qrc:/qml/images/Orvani.png" },
                { tag: "small logo", source: "qrc:/qml/images/imagelogo_100.png" }
            ]
        }

        function test_imageLoads(data) {
            var image = createTemporaryObject(imageComponent, root, { source: data.source })
            tryCompare(image, "status", Image.Ready)
            verify(image.implicitWidth > 0 && image.implicitHeight > 0)
        }
    }
}
