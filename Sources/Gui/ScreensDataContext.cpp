/*
 * Forwards creation and destruction counts to OrvaniHelper and marks objects as C++-owned, through
 * one context that a static initializer builds and installs.
 */
#include "ScreensDataContext.h"

#include "OrvaniHelper.h"

#include <QQmlEngine>

void ScreensDataContext::counted(Counted kind, bool made) const
{
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    switch (kind) {
    case Counted::Track:
        made ? helper->countTrackCreation() : helper->countTrackDestruction();
        break;
    case Counted::TrackList:
        made ? helper->countTrackListCreation() : helper->countTrackListDestruction();
        break;
    case Counted::Measurement:
        made ? helper->countMeasurementCreation() : helper->countMeasurementDestruction();
        break;
    }
}

void ScreensDataContext::keepWithCpp(QObject* object) const
{
    // Without this mark the QML engine may collect a parentless object that an invokable method
    // returned; null is skipped.
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
}

namespace {

// Never deleted: objects are handed out and counted until the process ends.
const DataContext* const screensContext = [] {
    // Runs during static initialization, whose order across source files is unspecified.
    const DataContext* context = new ScreensDataContext;
    DataContext::install(context);
    return context;
}();

} // namespace
