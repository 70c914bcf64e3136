#pragma once

#include <QObject>
#include <QPointer>

class QQuickItem;
class QQuickWindow;

// Lets a Qt 3-D view (a Scene3D item) stop drawing while what it shows stays the same.
//
// Qt 5.15's Scene3D asks its window for the next frame in every frame, whatever the scene's
// render policy, so a still 3-D view keeps the whole window redrawing as fast as it can; on a
// software renderer that is most of a core. Asleep, the Scene3D is hidden behind a still of its
// last picture (`still`, a ShaderEffectSource of the scene that is not live, placed under it) and
// its requests for frames come to nothing (an item without content is never marked for
// repainting), so the window draws only when something else in it changes.
//
// Hidden, a Scene3D only stops its 3-D frames (and so never waits for a frame that will not be
// drawn) when the environment variable kStopHiddenVariable is set before the first Scene3D
// draws: registerCustomTypes of the GUI manager sets it. Without it the sleeper never sleeps.
//
// It wakes when told that the scene changed (`wake()`), on input over the scene, on a resize and
// when the view is shown again; awake, it lets the scene draw `awakeFrames` frames of its window
// (enough for the change to reach the screen), takes the still and sleeps. A view that is hidden,
// or has no window, sleeps; a wake while hidden is drawn when the view is shown.
// GUI thread only; the window's frames are counted where they arrive on the GUI thread.
class Scene3DSleeper : public QObject
{
    Q_OBJECT
    // The Scene3D item that sleeps.
    Q_PROPERTY(QQuickItem* scene READ scene WRITE setScene NOTIFY sceneChanged)
    // What shows while the scene sleeps: a ShaderEffectSource of the scene, not live, under it;
    // the sleeper shows it only while it holds the scene's picture.
    Q_PROPERTY(QQuickItem* still READ still WRITE setStill NOTIFY stillChanged)
    // Frames of the window the scene draws after each wake before it sleeps again.
    Q_PROPERTY(int awakeFrames READ awakeFrames WRITE setAwakeFrames NOTIFY awakeFramesChanged)
    Q_PROPERTY(bool asleep READ isAsleep NOTIFY asleepChanged)
public:
    static constexpr int kDefaultAwakeFrames = 6;
    // Frames the scene draws when it first shows in a window: Qt 3-D sets itself up over the
    // first frames before it draws the scene.
    static constexpr int kFirstAwakeFrames = 30;
    static constexpr const char* kStopHiddenVariable = "QT3D_SCENE3D_STOP_RENDER_HIDDEN";

    explicit Scene3DSleeper(QObject* parent = nullptr);
    ~Scene3DSleeper() override;

    QQuickItem* scene() const;
    void setScene(QQuickItem* scene);
    QQuickItem* still() const;
    void setStill(QQuickItem* still);
    int awakeFrames() const { return framesAwake; }
    void setAwakeFrames(int frames);
    bool isAsleep() const { return state == State::Asleep; }

    // The scene shows something new: draw it.
    Q_INVOKABLE void wake();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void sceneChanged();
    void stillChanged();
    void awakeFramesChanged();
    void asleepChanged();

private:
    enum class State { Awake, TakingStill, Asleep };

    bool viewShown() const;
    void followParent();
    void followWindow();
    void onFrameSwapped();
    void nextFrame();
    void showScene(bool on);
    void sleep();
    void setState(State next);

    QPointer<QQuickItem> item;
    QPointer<QQuickItem> stillItem;
    QPointer<QQuickItem> parent;
    QPointer<QQuickWindow> window;
    QMetaObject::Connection parentShown;
    QMetaObject::Connection frames;
    int framesAwake = kDefaultAwakeFrames;
    int framesLeft = 0;
    bool sleptOnce = false; // drawn its frames since it came into its window
    State state = State::Awake;
};
