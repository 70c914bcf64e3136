#pragma once

#include <QDateTime>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QHash>
#include <QQuickItem>

#include <algorithm>
#include <functional>

// What the charts under a Qt Quick item draw as text. Each chart lays its axes out in a graphics
// scene of its own and ends a label that has no room with "...", which a chart's properties do
// not tell: only the scene shows what the user reads.
namespace ChartScene {

// The tick labels of each axis of the visible charts under root, each axis's labels in their
// order along it (bottom to top, left to right), as drawn.
inline QList<QStringList> axisLabels(QQuickItem* root)
{
    QList<QStringList> axes;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (!item->isVisible())
            return;
        if (auto* scene = item->findChild<QGraphicsScene*>(QString(), Qt::FindDirectChildrenOnly)) {
            // An axis keeps its tick labels together in a group of their own; its title and the
            // legend's texts stand elsewhere.
            QHash<QGraphicsItem*, QList<QGraphicsTextItem*>> groups;
            for (QGraphicsItem* part : scene->items(Qt::AscendingOrder)) {
                auto* label = qgraphicsitem_cast<QGraphicsTextItem*>(part);
                if (label && label->isVisible() && label->parentItem()
                    && label->parentItem()->type() == QGraphicsItemGroup::Type)
                    groups[label->parentItem()].append(label);
            }
            for (QList<QGraphicsTextItem*> labels : groups) {
                if (labels.size() < 2)
                    continue;
                const auto centre = [](QGraphicsTextItem* label) {
                    return label->sceneBoundingRect().center();
                };
                const QPointF first = centre(labels.first());
                const QPointF last = centre(labels.last());
                const bool vertical = qAbs(first.y() - last.y()) > qAbs(first.x() - last.x());
                std::sort(labels.begin(), labels.end(), [&](QGraphicsTextItem* a, QGraphicsTextItem* b) {
                    return vertical ? centre(a).y() > centre(b).y() : centre(a).x() < centre(b).x();
                });
                QStringList texts;
                for (QGraphicsTextItem* label : labels)
                    texts.append(label->toPlainText());
                axes.append(texts);
            }
        }
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    if (root)
        visit(root);
    return axes;
}

// The faults of the axes' tick labels under root, one line per axis at fault: labels cut short,
// or two neighbours that read the same (so that the axis tells nothing between them).
inline QStringList tickLabelFaults(QQuickItem* root)
{
    QStringList faults;
    for (const QStringList& labels : axisLabels(root)) {
        // A time axis tells whole seconds: over a recording of a few seconds two neighbours can
        // read the same second, which is the time, not a label without room.
        const bool timeAxis = std::all_of(labels.cbegin(), labels.cend(), [](const QString& label) {
            return QDateTime::fromString(label, QStringLiteral("dd.MM.yy hh:mm:ss")).isValid();
        });
        int cut = 0;
        int repeated = 0;
        for (int i = 0; i < labels.size(); ++i) {
            if (labels[i].endsWith(QLatin1String("...")) || labels[i].contains(QChar(0x2026)))
                ++cut;
            else if (!timeAxis && i > 0 && labels[i] == labels[i - 1])
                ++repeated;
        }
        if (cut > 0 || repeated > 0)
            faults.append(QStringLiteral("the axis \"%1\" has %2 labels cut short, %3 repeated")
                              .arg(labels.join(QStringLiteral(" | ")))
                              .arg(cut)
                              .arg(repeated));
    }
    return faults;
}

} // namespace ChartScene
