import QtQuick 2.15
import QtTest 1.2
import "qrc:/qml/Screens/GORAL"

// Where a player's marker is drawn on the pitch picture: metres with the origin in the middle
// of the bottom edge, y upwards; outside the place at the picture's edge.
TestCase {
    id: testCase
    name: "MarkerPosition"

    PlaceGeometry { id: view }

    function test_position_data() {
        // A place 100 m x 50 m on a picture 1000 x 500 pixels.
        return [
            { tag: "origin: bottom middle", x: 0, y: 0, px: 500, py: 500 },
            { tag: "top middle", x: 0, y: 50, px: 500, py: 0 },
            { tag: "bottom left corner", x: -50, y: 0, px: 0, py: 500 },
            { tag: "inside", x: 25, y: 25, px: 750, py: 250 },
            { tag: "right of the place", x: 80, y: 10, px: 1000, py: 400 },
            { tag: "below the place", x: 10, y: -5, px: 600, py: 500 },
            { tag: "above and left", x: -70, y: 70, px: 0, py: 0 },
        ]
    }
    function test_position(row) {
        var point = view.markerPosition(row.x, row.y, 100, 50, 1000, 500)
        compare(point.x, row.px)
        compare(point.y, row.py)
    }

    function test_placeWithoutSize_data() {
        return [
            { tag: "no width", width: 0, height: 50 },
            { tag: "no height", width: 100, height: 0 },
            { tag: "unset (-1)", width: -1, height: -1 },
        ]
    }
    function test_placeWithoutSize(row) {
        var point = view.markerPosition(10, 10, row.width, row.height, 1000, 500)
        compare(point.x, 0)
        compare(point.y, 0)
    }
}
