#pragma once

#include <QObject>

// The density unit of the component library: screens size everything with dp(value), which is
// value × multiplier. The multiplier is the user's interface scale times the screen's density
// factor; bindings that call dp() follow every change of it.
class MaterialUnits : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double multiplier READ multiplier WRITE setMultiplier NOTIFY multiplierChanged)
public:
    explicit MaterialUnits(QObject* parent = nullptr);

    double multiplier() const { return m_multiplier; }
    // A multiplier that is not a positive finite number is refused: every size would collapse.
    Q_INVOKABLE void setMultiplier(double multiplier);
    Q_INVOKABLE double dp(double value) const { return value * m_multiplier; }

signals:
    void multiplierChanged();

private:
    double m_multiplier = 1.0;
};
