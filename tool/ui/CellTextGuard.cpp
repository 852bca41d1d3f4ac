// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ui/CellTextGuard.h"

#include "link/Codec.h"

#include <QAbstractItemView>
#include <QChildEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include <algorithm>

namespace {

class StorableText : public QValidator
{
public:
    StorableText(CellTextGuard* guard, QLineEdit* editor)
        : QValidator(editor), m_guard(guard), m_editor(editor)
    {
    }

    State validate(QString& input, int&) const override
    {
        const auto reason = Codec::refusalReason(input);
        if (!reason)
            return Acceptable;
        m_guard->refuse(m_editor, *reason);
        return Invalid;
    }

private:
    CellTextGuard* m_guard;
    QLineEdit* m_editor;
};

} // namespace

CellTextGuard::CellTextGuard(QAbstractItemView* view)
    : QObject(view), m_view(view), m_notice(new QLabel(view))
{
    m_notice->setObjectName(QStringLiteral("lblRefused"));
    m_notice->setStyleSheet(
        QStringLiteral("QLabel { background: #fff3c4; color: #a00000; border: 1px solid #c08000; "
                       "padding: 2px 4px; }"));
    m_notice->hide();
    m_hide.setSingleShot(true);
    m_hide.setInterval(5000);
    connect(&m_hide, &QTimer::timeout, m_notice, &QLabel::hide);
    view->viewport()->installEventFilter(this);
}

bool CellTextGuard::eventFilter(QObject* watched, QEvent* event)
{
    // A cell editor is a child of the viewport; once polished it is fully built.
    if (event->type() == QEvent::ChildPolished && watched == m_view->viewport()) {
        auto* editor = qobject_cast<QLineEdit*>(static_cast<QChildEvent*>(event)->child());
        if (editor && !editor->validator()) {
            editor->setValidator(new StorableText(this, editor));
            connect(editor, &QObject::destroyed, m_notice, &QLabel::hide);
        }
    }
    return QObject::eventFilter(watched, event);
}

void CellTextGuard::refuse(QLineEdit* editor, const QString& reason)
{
    m_notice->setText(reason);
    m_notice->adjustSize();
    // Right of the cell, else left of it, else just below it: never over the text being edited.
    const QRect cell(editor->mapTo(m_view, QPoint(0, 0)), editor->size());
    const int width = m_notice->width();
    QPoint at(cell.right() + 3, cell.top());
    if (at.x() + width > m_view->width()) {
        if (cell.left() - width - 2 >= 0)
            at.setX(cell.left() - width - 2);
        else
            at = QPoint(std::clamp(cell.left(), 0, std::max(0, m_view->width() - width)), cell.bottom() + 2);
    }
    if (at.y() + m_notice->height() > m_view->height())
        at.setY(std::max(0, cell.top() - m_notice->height() - 2));
    m_notice->move(at);
    m_notice->raise();
    m_notice->show();
    m_hide.start();
}
