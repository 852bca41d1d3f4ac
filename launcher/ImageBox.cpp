// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ImageBox.h"

#include <QImageReader>
#include <QPainter>

// Keeps one pixmap and asks for a repaint whenever it or the stretch flag changes; scaling happens
// in painting, so the stored picture keeps its full size.
ImageBox::ImageBox(QWidget* parent) : QWidget(parent) {}

void ImageBox::setStretch(bool stretch)
{
    m_stretch = stretch;
    update();
}

bool ImageBox::loadPicture(const QString& path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file, as cameras write it.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    setPixmap(QPixmap::fromImage(image));
    return !image.isNull();
}

void ImageBox::setPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    update();
}

void ImageBox::paintEvent(QPaintEvent*)
{
    if (m_pixmap.isNull())
        return;
    QSize size = m_pixmap.deviceIndependentSize().toSize();
    // Without stretch, a 200 x 100 picture in a 100 x 80 box becomes 100 x 50.
    if (m_stretch || size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(), size);
    target.moveCenter(rect().center());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, m_pixmap);
}
