#include "Scene3DSleeper.h"

#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTouchEvent>
#include <QWheelEvent>

namespace {

// Read once, as the Scene3D reads it.
bool canSleep()
{
    static const bool set = qEnvironmentVariableIsSet(Scene3DSleeper::kStopHiddenVariable);
    return set;
}

// Frames between asking the still for the scene's picture and hiding the scene: the picture is
// taken while the window draws the next frame.
constexpr int kStillFrames = 2;

} // namespace

Scene3DSleeper::Scene3DSleeper(QObject* parent)
    : QObject(parent)
{
}

Scene3DSleeper::~Scene3DSleeper()
{
    // The scene outlives its sleeper: it draws as it would without one.
    if (item && canSleep())
        showScene(true);
}

QQuickItem* Scene3DSleeper::scene() const
{
    return item;
}

void Scene3DSleeper::setScene(QQuickItem* scene)
{
    if (item == scene)
        return;
    if (item) {
        item->disconnect(this);
        if (canSleep())
            showScene(true);
    }
    item = scene;
    if (item) {
        connect(item, &QQuickItem::widthChanged, this, &Scene3DSleeper::wake);
        connect(item, &QQuickItem::heightChanged, this, &Scene3DSleeper::wake);
        connect(item, &QQuickItem::parentChanged, this, [this] {
            followParent();
            wake();
        });
        connect(item, &QQuickItem::windowChanged, this, [this] {
            followWindow();
            wake();
        });
    }
    followParent();
    followWindow();
    emit sceneChanged();
    wake();
}

QQuickItem* Scene3DSleeper::still() const
{
    return stillItem;
}

void Scene3DSleeper::setStill(QQuickItem* still)
{
    if (stillItem == still)
        return;
    stillItem = still;
    if (stillItem && canSleep())
        stillItem->setVisible(state != State::Awake);
    emit stillChanged();
}

void Scene3DSleeper::setAwakeFrames(int frames)
{
    frames = qMax(1, frames);
    if (framesAwake == frames)
        return;
    framesAwake = frames;
    emit awakeFramesChanged();
}

void Scene3DSleeper::wake()
{
    if (!item || !canSleep())
        return;
    if (!viewShown()) {
        // Nothing to draw into; shown again, the view wakes and draws what changed meanwhile.
        sleep();
        return;
    }
    framesLeft = sleptOnce ? framesAwake : qMax(framesAwake, kFirstAwakeFrames);
    showScene(true);
    setState(State::Awake);
    nextFrame();
}

bool Scene3DSleeper::eventFilter(QObject* watched, QEvent* event)
{
    // Watches the window: asleep, the scene is hidden and gets no input of its own.
    QPointF at(-1, -1);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        at = static_cast<QMouseEvent*>(event)->localPos();
        break;
    case QEvent::Wheel:
        at = static_cast<QWheelEvent*>(event)->position();
        break;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate: {
        const auto points = static_cast<QTouchEvent*>(event)->touchPoints();
        if (!points.isEmpty())
            at = points.first().pos();
        break;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
    if (item && item->contains(item->mapFromScene(at)))
        wake();
    return QObject::eventFilter(watched, event);
}

bool Scene3DSleeper::viewShown() const
{
    return item && item->window() && (!parent || parent->isVisible()) && item->width() > 0
        && item->height() > 0;
}

void Scene3DSleeper::followParent()
{
    QQuickItem* now = item ? item->parentItem() : nullptr;
    if (parent == now)
        return;
    disconnect(parentShown);
    parent = now;
    // The scene's own visibility is the sleeper's to set; the view is shown or hidden above it.
    if (parent)
        parentShown = connect(parent, &QQuickItem::visibleChanged, this, &Scene3DSleeper::wake);
}

void Scene3DSleeper::followWindow()
{
    QQuickWindow* now = item ? item->window() : nullptr;
    if (window == now)
        return;
    disconnect(frames);
    if (window)
        window->removeEventFilter(this);
    window = now;
    // In another window the Scene3D sets itself up again.
    sleptOnce = false;
    if (window) {
        window->installEventFilter(this);
        // Emitted on the render thread with the threaded render loop; counted here, in order
        // with the wakes.
        frames = connect(window, &QQuickWindow::frameSwapped, this, &Scene3DSleeper::onFrameSwapped);
    }
}

void Scene3DSleeper::onFrameSwapped()
{
    if (!canSleep())
        return;
    switch (state) {
    case State::Awake:
        if (--framesLeft > 0) {
            nextFrame();
            return;
        }
        if (!stillItem) {
            sleptOnce = true;
            sleep();
            return;
        }
        QMetaObject::invokeMethod(stillItem, "scheduleUpdate");
        framesLeft = kStillFrames;
        setState(State::TakingStill);
        nextFrame();
        return;
    case State::TakingStill:
        if (--framesLeft > 0) {
            nextFrame();
            return;
        }
        sleptOnce = true;
        sleep();
        return;
    case State::Asleep:
        return;
    }
}

void Scene3DSleeper::nextFrame()
{
    // A scene whose picture stays the same may ask for no frame of its own (its render policy is
    // on demand): the sleeper asks for the frames it counts, so that it always gets to sleep.
    if (window)
        window->update();
}

void Scene3DSleeper::showScene(bool on)
{
    // Hidden, the scene stops its 3-D frames; without content, its requests for the window's
    // next frame are dropped. Both, or it keeps the window drawing.
    item->setFlag(QQuickItem::ItemHasContents, on);
    item->setVisible(on);
    if (on)
        item->update();
}

void Scene3DSleeper::sleep()
{
    framesLeft = 0;
    if (item)
        showScene(false);
    setState(State::Asleep);
}

void Scene3DSleeper::setState(State next)
{
    const bool wasAsleep = isAsleep();
    state = next;
    // Shown only while it holds the scene's picture: the scene's background may let it through.
    if (stillItem)
        stillItem->setVisible(state != State::Awake);
    if (wasAsleep != isAsleep())
        emit asleepChanged();
}
