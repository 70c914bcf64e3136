#pragma once

#include "Datalayer/DataContext.h"

// The data layer's context on the screens' side: objects handed to the screens stay with C++
// (the engine never deletes them) and the counts of tracks, track lists and measurements go to
// the screens' facade. Installed when the library that holds the screens' side is loaded, so
// every process that can show a screen has it before the first object is handed out.
class ScreensDataContext : public DataContext
{
public:
    void counted(Counted kind, bool made) const override;
    void keepWithCpp(QObject* object) const override;
};
