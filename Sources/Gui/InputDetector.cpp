/*
 * Watches events as a filter and emits one signal for mouse, key and touch input.
 */
#include "InputDetector.h"

#include <QEvent>

InputDetector::InputDetector(QObject* parent)
    : QObject(parent)
{
}

bool InputDetector::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        emit userEventOccurred();
        break;
    default:
        break;
    }
    // The base class answers false, which lets the event travel on; true would swallow it.
    return QObject::eventFilter(watched, event);
}
