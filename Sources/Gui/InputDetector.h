#pragma once

#include <QObject>

// An application-wide event filter that tells when the user touches the program: a mouse
// button, a mouse move, a key or a touch. It only watches; every event goes on to its receiver.
// Installed with QCoreApplication::installEventFilter.
class InputDetector : public QObject
{
    Q_OBJECT
public:
    explicit InputDetector(QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void userEventOccurred();
};
