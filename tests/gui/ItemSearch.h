#pragma once

#include <QDir>
#include <QImage>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

// Looking into a loaded window from a test.
namespace ItemSearch {

// The first object below parent with that object name. Screens loaded into the tabs hang below
// their areas as items, not always as QObject children: both trees are searched.
inline QObject* find(QObject* parent, const QString& name)
{
    if (!parent)
        return nullptr;
    QList<QObject*> pending {parent};
    QSet<QObject*> seen;
    while (!pending.isEmpty()) {
        QObject* object = pending.takeFirst();
        if (seen.contains(object))
            continue;
        seen.insert(object);
        if (object != parent && object->objectName() == name)
            return object;
        pending += object->children();
        if (auto* window = qobject_cast<QQuickWindow*>(object))
            pending.append(window->contentItem());
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            for (QQuickItem* child : item->childItems())
                pending.append(child);
        }
    }
    return nullptr;
}

inline QObject* find(QObject* parent, const char* name)
{
    return find(parent, QString::fromLatin1(name));
}

// An expression evaluated in the object's own file, as code of that file would be; an error is
// a warning (which fails the test).
inline QVariant evaluate(QObject* scope, const QString& expression)
{
    QQmlExpression expr(qmlContext(scope), scope, expression);
    const QVariant value = expr.evaluate();
    if (expr.hasError())
        qWarning() << expr.error().toString();
    return value;
}

// A function of a QML object called with one argument.
inline QVariant call(QObject* object, const char* function, const QVariant& argument)
{
    QVariant result;
    if (!QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, argument)))
        qWarning() << "no function" << function;
    return result;
}

// The device list screen that holds these device rows.
inline QObject* deviceListOf(QObject* rows)
{
    auto* item = qobject_cast<QQuickItem*>(rows);
    while (item && !item->property("onlineDevicesModel").isValid())
        item = item->parentItem();
    return item;
}

// Waits until no screen of the window is still being made in the background (the tabs load
// their screens asynchronously, and an engine deleted meanwhile warns); false after the bound.
inline bool screensMade(QQuickWindow* window, int timeoutMs = 20000)
{
    return QTest::qWaitFor(
        [window] {
            QList<QQuickItem*> pending {window->contentItem()};
            while (!pending.isEmpty()) {
                QQuickItem* item = pending.takeFirst();
                if (item->inherits("QQuickLoader") && item->property("status").toInt() == 2)
                    return false;
                pending += item->childItems();
            }
            return true;
        },
        timeoutMs);
}

// With ORVANI_SCREENSHOT_DIR set (ctest sets it for the runs under xvfb-run), the window as
// shown, saved there as name + ".png" once the page pushed last has slid in and the progress
// dialog has closed; a passing message is taken away first, as it would hide what lies under it.
// False only when a picture was due and could not be saved.
inline bool saveScreenshot(QQuickWindow* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("ORVANI_SCREENSHOT_DIR");
    if (folder.isEmpty() || !window)
        return true;
    QDir().mkpath(folder);
    QObject* stack = evaluate(window, QStringLiteral("pageStack")).value<QObject*>();
    QObject* progress = find(window, "dialogIO");
    (void)QTest::qWaitFor(
        [&] {
            return (!stack || !stack->property("busy").toBool())
                && (!progress || !progress->property("visible").toBool());
        },
        10000);
    if (QObject* snackbar = find(window, "snackbar"))
        snackbar->setProperty("visible", false);
    const QImage picture = window->grabWindow();
    return !picture.isNull() && picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace ItemSearch
