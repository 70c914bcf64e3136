#include "Track.h"

#include "Datalayer/TrackSettings.h"

TrackSettings Track::TrackSettingsFromId(TrackIDs id)
{
    return TrackSettings::TrackSettingsFromId(id);
}

QString Track::LabelFromId(TrackIDs id)
{
    return TrackSettings::LabelFromId(id);
}
