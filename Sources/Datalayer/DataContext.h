#pragma once

#include <QString>

class QObject;

// What the data layer needs of the program around it and may not reach itself: the edition it
// runs, the progress it reports, the counts of its big objects and the hold on the objects it
// hands to the screens. The session's folders come from SessionPaths below.
//
// The plain context answers from the settings and the notification hub and does nothing for the
// counts and the hold. The screens' side installs its own (Sources/Gui/ScreensDataContext) as
// soon as its library is loaded; a test installs one of its own to watch what the data layer
// reports. Callable from any thread; a context is installed once and stays alive while it is.
class DataContext
{
public:
    enum class Counted { Track, TrackList, Measurement };

    virtual ~DataContext();

    // The running edition (Edition::Id), from the shared settings.
    virtual quint8 edition() const;
    // Progress of file work (loading, saving, exports) for the progress dialog: the hub's
    // sendProgressIO.
    virtual void progressIO(const QString& text, double progress) const;
    // A track, track list or measurement was made (made) or deleted (!made).
    virtual void counted(Counted kind, bool made) const;
    // The object is handed to the screens but stays the data layer's: the screens' engine must
    // never delete it.
    virtual void keepWithCpp(QObject* object) const;

    // The context in force: the one installed last, or the plain one.
    static const DataContext& current();
    // Puts the context in force; null goes back to the plain one. The caller keeps it alive
    // while it is installed. Answers the context it replaced (null for the plain one).
    static const DataContext* install(const DataContext* context);
};
