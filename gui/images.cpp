#include "images.h"

#include <array>

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace quendel::gui {

namespace {

QPixmap Base(QStyle::StandardPixmap which, int size)
{
    return QApplication::style()->standardIcon(which).pixmap(size, size);
}

// Draws a red cross over the lower right of a picture: a deleted item.
QPixmap Crossed(QPixmap pixmap)
{
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = pixmap.width() / pixmap.devicePixelRatio();
    QPen pen(QColor(200, 0, 0));
    pen.setWidthF(w / 8);
    painter.setPen(pen);
    painter.drawLine(QPointF(w * 0.45, w * 0.45), QPointF(w * 0.95, w * 0.95));
    painter.drawLine(QPointF(w * 0.95, w * 0.45), QPointF(w * 0.45, w * 0.95));
    return pixmap;
}

// A small red dot at the lower right: a folder that holds deleted items.
QPixmap Dotted(QPixmap pixmap)
{
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = pixmap.width() / pixmap.devicePixelRatio();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 0, 0));
    painter.drawEllipse(QPointF(w * 0.75, w * 0.75), w * 0.2, w * 0.2);
    return pixmap;
}

QPixmap Arrow(bool down)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QApplication::palette().color(QPalette::WindowText));
    const QPolygonF triangle = down ? QPolygonF({QPointF(3, 5), QPointF(13, 5), QPointF(8, 11)})
                                    : QPolygonF({QPointF(3, 11), QPointF(13, 11), QPointF(8, 5)});
    painter.drawPolygon(triangle);
    return pixmap;
}

QIcon MakeFileImage(int code)
{
    switch (code) {
    case 0: return QIcon(Base(QStyle::SP_DirIcon, 16));
    case 1: return QIcon(Base(QStyle::SP_FileIcon, 16));
    case 2: return QIcon(Crossed(Base(QStyle::SP_DirIcon, 16)));
    case 3: return QIcon(Crossed(Base(QStyle::SP_FileIcon, 16)));
    case 4: return QIcon(Dotted(Base(QStyle::SP_DirIcon, 16)));
    case 5: return QIcon(Arrow(true));
    case 6: return QIcon(Arrow(false));
    default: return {};
    }
}

} // namespace

QString NotReadText(const QString& text) { return text + QStringLiteral(" (not read)"); }

QVariant NotReadLook(int role)
{
    switch (role) {
    case Qt::FontRole: {
        QFont font = QApplication::font();
        font.setItalic(true);
        return font;
    }
    case Qt::ForegroundRole: return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    case Qt::ToolTipRole: return QStringLiteral("Not read: the scan was stopped before this folder was read.");
    default: return {};
    }
}

// The pictures are drawn once: views ask for them for every row they paint.
QIcon FileImage(int code)
{
    static const std::array<QIcon, 7> images = [] {
        std::array<QIcon, 7> made;
        for (int k = 0; k < 7; ++k)
            made[static_cast<std::size_t>(k)] = MakeFileImage(k);
        return made;
    }();
    return code >= 0 && code < 7 ? images[static_cast<std::size_t>(code)] : QIcon();
}

QIcon DriveImage(int index)
{
    switch (index) {
    case 1: return QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    case 2: return QApplication::style()->standardIcon(QStyle::SP_DriveFDIcon);
    case 13: return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    case 14: return QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon);
    default: return {};
    }
}

QIcon ToolIcon(ToolImage which)
{
    QStyle* style = QApplication::style();
    switch (which) {
    case ToolImage::Scan: return style->standardIcon(QStyle::SP_BrowserReload);
    case ToolImage::Recover: return style->standardIcon(QStyle::SP_DialogSaveButton);
    case ToolImage::FindPartitions: return style->standardIcon(QStyle::SP_DriveHDIcon);
    case ToolImage::Stop: return style->standardIcon(QStyle::SP_BrowserStop);
    case ToolImage::FindFile: return style->standardIcon(QStyle::SP_FileDialogContentsView);
    case ToolImage::Filter: return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    case ToolImage::Help: return style->standardIcon(QStyle::SP_DialogHelpButton);
    case ToolImage::Shred: return style->standardIcon(QStyle::SP_TrashIcon);
    }
    return {};
}

} // namespace quendel::gui
