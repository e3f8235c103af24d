/*
 * Shortens a path to a pixel width by dropping folders from its middle, and paints a label with
 * the result, worked out anew at each paint so that it follows the label's current width.
 */
#include "ui/path_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace fotokml {

QString elidePath(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width) {
        return path;
    }
    const QChar ellipsis(0x2026);
    // "/Users/anna/Bilder" splits into "", "Users", "anna", "Bilder".
    const QStringList names = path.split(QLatin1Char('/'));
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const qsizetype firstName = absolute ? 1 : 0;
    // "/Users/anna/Bilder/Tag 3" has four names, so the first try keeps two at the end:
    // "/Users/…/Bilder/Tag 3". With fewer than three names there is no middle to drop.
    if (names.size() - firstName >= 3) {
        const QString head = names.mid(0, firstName + 1).join(QLatin1Char('/'));
        // The tail shrinks to one name before the first folder is given up.
        for (const QString& prefix : {head + QLatin1Char('/') + ellipsis, QString(ellipsis)}) {
            for (qsizetype tail = names.size() - firstName - 2; tail >= 1; --tail) {
                const QString candidate = prefix + QLatin1Char('/') +
                                          names.mid(names.size() - tail).join(QLatin1Char('/'));
                if (metrics.horizontalAdvance(candidate) <= width) {
                    return candidate;
                }
            }
        }
    }
    // Reached when even "…/" and the last name are too wide.
    return metrics.elidedText(path, Qt::ElideMiddle, width);
}

void PathLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          elidePath(text(), fontMetrics(), area.width()), foregroundRole());
}

}  // namespace fotokml
