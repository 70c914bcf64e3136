import QtQml 2.15

// Where a player at (x, y) metres stands on a picture of the given size: the origin is the
// middle of the bottom edge, y grows upwards. A player outside the place is drawn at the
// picture's edge; a place without size puts everybody at the picture's corner.
QtObject {
    function markerPosition(x, y, width, height, pictureWidth, pictureHeight) {
        if (!(width > 0) || !(height > 0))
            return Qt.point(0, 0)
        var px = (x + width / 2) * pictureWidth / width
        var py = (height - y) * pictureHeight / height
        return Qt.point(Math.max(0, Math.min(pictureWidth, px)), Math.max(0, Math.min(pictureHeight, py)))
    }
}
